/*
 * Lays out a chain of blocks in a file image, each a header followed by its coded data. Add and
 * Insert collect the block specs in order; WriteInto places them from the start position on and
 * writes them over a given buffer, while Build does the same on a fresh zero-filled one. A block's
 * tweak can override the computed values, so a chain can also be written with fields that do not
 * match its data.
 */
#include "jwwriter/chain.h"

#include <algorithm>
#include <stdexcept>

namespace jwt {

namespace {

void PutWord(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutDword(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Fields go out low byte first and take 4 + 4 + 4 + 2 + 2 + 4 = 20 bytes. WriteInto puts the coded
// data right behind them.
std::vector<uint8_t> BlockHeaderBytes(uint32_t magic, int32_t next, uint32_t type, uint16_t flags,
                                      uint16_t sequence, int32_t length) {
  std::vector<uint8_t> out;
  out.reserve(kBlockHeaderSize);
  PutDword(out, magic);
  PutDword(out, static_cast<uint32_t>(next));
  PutDword(out, type);
  PutWord(out, flags);
  PutWord(out, sequence);
  PutDword(out, static_cast<uint32_t>(length));
  return out;
}

size_t ChainBuilder::Add(BlockSpec block) {
  blocks_.push_back(std::move(block));
  return blocks_.size() - 1;
}

size_t ChainBuilder::Add(uint32_t type, uint16_t sequence, std::vector<uint8_t> data) {
  BlockSpec block;
  block.type = type;
  block.sequence = sequence;
  block.data = std::move(data);
  return Add(std::move(block));
}

// An index equal to the size appends. Blocks from the index on move up by one, so an index that
// Add returned for one of them no longer names it.
void ChainBuilder::Insert(size_t index, BlockSpec block) {
  if (index > blocks_.size()) throw std::out_of_range("ChainBuilder::Insert");
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index), std::move(block));
}

std::vector<PlacedBlock> ChainBuilder::WriteInto(std::vector<uint8_t>& file) const {
  std::vector<PlacedBlock> placed(blocks_.size());
  std::vector<std::vector<uint8_t>> coded(blocks_.size());

  // First pass: positions and coded data (a coder needs its data position).
  uint32_t pos = start_;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const BlockSpec& b = blocks_[i];
    const BlockTweak& t = b.tweak;
    // A forced position also moves the blocks after it, since pos runs on from this block's end.
    if (t.position) pos = *t.position;
    PlacedBlock& p = placed[i];
    p.position = pos;
    p.dataPos = pos + kBlockHeaderSize;
    if (t.coder) {
      coded[i] = t.coder(p.dataPos);
    } else if (t.coded) {
      coded[i] = *t.coded;
    } else {
      coded[i] = RleEncode(b.data, t.rle);
    }
    p.codedSize = static_cast<uint32_t>(coded[i].size());
    p.end = p.dataPos + p.codedSize;
    p.type = t.type.value_or(b.type);
    p.sequence = t.sequence.value_or(b.sequence);
    // The length counts decoded bytes: a run of 300 equal bytes gives 300 here, though it can be
    // coded in 4.
    p.length = t.length.value_or(static_cast<int32_t>(b.data.size()));
    pos = p.end;
  }

  // Second pass: next fields and bytes.
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const BlockTweak& t = blocks_[i].tweak;
    PlacedBlock& p = placed[i];
    if (t.next) {
      p.next = *t.next;
    } else if (t.nextBlock) {
      // The target may come later in the list, as all positions are known by now; at() throws on
      // an index past the end.
      p.next = static_cast<int32_t>(placed.at(*t.nextBlock).position);
    } else {
      p.next = i + 1 < placed.size() ? static_cast<int32_t>(placed[i + 1].position) : 0;
    }
    const bool has_data = p.codedSize != 0 || p.length > 0;
    const uint16_t flags = t.flags.value_or(has_data ? kFlagDataFollows : 0);
    std::vector<uint8_t> bytes = BlockHeaderBytes(t.magic.value_or(kBlockMagic), p.next, p.type,
                                                  flags, p.sequence, p.length);
    bytes.insert(bytes.end(), coded[i].begin(), coded[i].end());
    // The file only grows here, so blocks may overlap; the one later in the list then wins.
    if (file.size() < p.position + bytes.size()) file.resize(p.position + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), file.begin() + p.position);
  }
  return placed;
}

std::vector<uint8_t> ChainBuilder::Build(std::vector<PlacedBlock>* placed) const {
  std::vector<uint8_t> file(start_, 0);
  std::vector<PlacedBlock> where = WriteInto(file);
  if (placed) *placed = std::move(where);
  return file;
}

}  // namespace jwt
