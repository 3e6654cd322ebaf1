#include "bench/coded_text.h"

#include <algorithm>

namespace jwbench {

namespace {

constexpr uint32_t kBlockMagic = 0x0DF0FE5A;
constexpr int kHeaderSize = 20;
constexpr uint8_t kEscape = 0xEE;

uint32_t Le32(std::span<const uint8_t> b, int64_t at) {
  if (at < 0 || at + 4 > static_cast<int64_t>(b.size())) return 0xFFFFFFFFu;
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(std::span<const uint8_t> b, int64_t at) {
  if (at < 0 || at + 2 > static_cast<int64_t>(b.size())) return 0xFFFF;
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Where the first block header stands, for the headers the generator
// writes; other headers fall back to a scan for the magic.
int64_t ChainStart(std::span<const uint8_t> b) {
  if (b.size() < 310) return -1;
  const int version = b[8];
  if (version == 0) return 173;
  const int64_t ext = version == 8 ? 307 : 303;
  if (Le16(b, ext) == 0) return ext + 2;
  for (int64_t at = 173; at + 4 <= static_cast<int64_t>(b.size()); ++at) {
    if (Le32(b, at) == kBlockMagic) return at;
  }
  return -1;
}

// Reads one coded element at p: a literal gives its byte once, a run its
// byte `count` times (none for a count of 0 or less). Returns the position
// after the element, or null when the file ends inside it.
const uint8_t* ReadElement(const uint8_t* p, const uint8_t* end, uint8_t* byte, int64_t* n) {
  uint8_t b = *p++;
  *n = 1;
  *byte = b;
  if (b != kEscape) return p;
  if (p == end) return nullptr;
  uint8_t c = *p++;
  if (c == 0) return p;  // the escaped literal 0xEE
  uint32_t count = 0;
  int shift = 0;
  for (int group = 1; (c & 0x80) != 0 && group < 5; ++group) {
    count += static_cast<uint32_t>(c & 0x7F) << shift;
    shift += 7;
    if (p == end) return nullptr;
    c = *p++;
  }
  count += static_cast<uint32_t>(c & 0x7F) << shift;
  if (p == end) return nullptr;
  *byte = *p++;
  *n = std::max<int64_t>(static_cast<int32_t>(count), 0);
  return p;
}

}  // namespace

std::vector<uint8_t> DecodeBlock(std::span<const uint8_t> bytes, const ChainBlock& block) {
  std::vector<uint8_t> out;
  if ((block.flags & 0x8000) == 0 || block.length <= 0) return out;
  const uint8_t* p = bytes.data() + block.pos + kHeaderSize;
  const uint8_t* end = bytes.data() + bytes.size();
  int64_t length = block.length;
  while (length > 0 && p != nullptr && p < end) {
    uint8_t byte = 0;
    int64_t n = 0;
    p = ReadElement(p, end, &byte, &n);
    n = std::min(n, length);
    out.insert(out.end(), static_cast<size_t>(n), byte);
    length -= n;
  }
  return out;
}

DocumentLayout ReadLayout(std::span<const uint8_t> bytes) {
  DocumentLayout layout;
  int64_t pos = ChainStart(bytes);
  while (pos > 0 && pos + kHeaderSize <= static_cast<int64_t>(bytes.size()) &&
         Le32(bytes, pos) == kBlockMagic && layout.chain.size() < 1000000) {
    ChainBlock block{static_cast<int32_t>(pos), static_cast<int32_t>(Le32(bytes, pos + 4)),
                     Le32(bytes, pos + 8),      Le16(bytes, pos + 12),
                     Le16(bytes, pos + 14),     static_cast<int32_t>(Le32(bytes, pos + 16))};
    layout.chain.push_back(block);
    if (block.next < 1 || block.next <= pos) break;
    pos = block.next;
  }
  const uint32_t infoType = Le32(bytes, 18);
  auto find = [&](uint32_t type, uint16_t sequence, size_t from) -> const ChainBlock* {
    for (size_t i = from; i < layout.chain.size(); ++i) {
      if (layout.chain[i].type == type && layout.chain[i].sequence == sequence) {
        return &layout.chain[i];
      }
    }
    return nullptr;
  };
  const ChainBlock* info = find(infoType, 1, 0);
  if (info == nullptr) return DocumentLayout{};
  std::vector<uint8_t> infoData = DecodeBlock(bytes, *info);
  layout.streamBlockType = Le32(infoData, 58);
  const ChainBlock* dir = find(layout.streamBlockType, 1, 0);
  if (dir == nullptr) return DocumentLayout{};
  std::vector<uint8_t> dirData = DecodeBlock(bytes, *dir);
  const auto textListPos = static_cast<int16_t>(Le16(dirData, 2));
  const auto textCount = static_cast<int16_t>(Le16(dirData, 4));
  layout.codeBlocks = static_cast<int16_t>(Le16(dirData, 8));
  const auto dirIndex = static_cast<size_t>(dir - layout.chain.data());
  for (int i = 0; i < textCount; ++i) {
    const ChainBlock* text =
        find(layout.streamBlockType, Le16(dirData, textListPos + i * 10), dirIndex);
    if (text == nullptr || (text->flags & 0x8000) == 0) continue;
    const auto start = static_cast<size_t>(text->pos) + kHeaderSize;
    int64_t end = text->next > text->pos ? text->next : static_cast<int64_t>(bytes.size());
    end = std::min<int64_t>(end, static_cast<int64_t>(bytes.size()));
    const auto coded = static_cast<size_t>(std::max<int64_t>(end - static_cast<int64_t>(start), 0));
    layout.textBlocks.push_back({bytes.subspan(start, coded), text->length});
    layout.codedTextBytes += coded;
    layout.decodedTextBytes += static_cast<uint64_t>(std::max(text->length, 0));
  }
  return layout;
}

uint64_t DecodeTextLimit(std::span<const TextBlock> blocks, OutCharFn out, uintptr_t word1) {
  uint64_t decoded = 0;
  for (const TextBlock& block : blocks) {
    const uint8_t* p = block.coded.data();
    const uint8_t* end = p + block.coded.size();
    int64_t length = std::max<int32_t>(block.length, 0);
    decoded += static_cast<uint64_t>(length);
    // A literal, the common element, is a load, two compares and the call;
    // escapes and runs take the rare path.
    while (length > 0 && p < end) {
      const uint8_t b = *p;
      if (b != kEscape) {
        ++p;
        --length;
        if (b >= 32) out(b, word1, 0);
        continue;
      }
      uint8_t run = 0;
      int64_t n = 0;
      p = ReadElement(p, end, &run, &n);
      if (p == nullptr) break;
      n = std::min(n, length);
      length -= n;
      if (run >= 32) {
        for (int64_t i = 0; i < n; ++i) out(run, word1, 0);
      }
    }
  }
  return decoded;
}

}  // namespace jwbench
