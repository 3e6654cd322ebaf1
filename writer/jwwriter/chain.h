// Builds the chain of blocks of a document file: 20-byte block headers, each
// followed by run-length coded data, every header naming the next one by
// absolute file position.
//
// Block header (little-endian):
//   0  magic     0x0DF0FE5A (bytes 5A FE F0 0D)
//   4  next      file position of the next header; below 1 ends the chain
//   8  type      block type
//   12 flags     bit 15 (0x8000): coded data follows the header
//   14 sequence  the block's number among blocks of its type
//   16 length    decoded length of the data (not its coded size)
#ifndef JWWRITER_CHAIN_H
#define JWWRITER_CHAIN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "jwwriter/rle.h"

namespace jwt {

inline constexpr uint32_t kBlockMagic = 0x0DF0FE5A;
inline constexpr uint32_t kBlockHeaderSize = 20;
inline constexpr uint16_t kFlagDataFollows = 0x8000;

// Everything about a block that a test may want to force instead of having
// it computed. Unset fields take the computed value.
struct BlockTweak {
  std::optional<uint32_t> magic;     // default kBlockMagic
  std::optional<int32_t> next;       // exact `next` field (0, negative, into garbage ...)
  std::optional<size_t> nextBlock;   // `next` = header position of the block with this
                                     // index in the chain (a cycle, or a jump)
  std::optional<uint32_t> type;      // replaces the type the builder would write
  std::optional<uint16_t> sequence;  // replaces the sequence number
  std::optional<uint16_t> flags;     // default 0x8000 when the block has coded data, else 0
  std::optional<int32_t> length;     // forced decoded length (a lie); default data size
  std::optional<uint32_t> position;  // explicit header position; default right after
                                     // the previous block
  RleOptions rle;                    // how `data` is coded
  std::optional<std::vector<uint8_t>> coded;  // exact coded bytes instead of coding `data`
  // Coded bytes made at layout time from the file position of the data (the
  // header position + 20); for elements placed across a read boundary
  // (see RleWriter). Takes precedence over `coded`.
  std::function<std::vector<uint8_t>(uint32_t dataPos)> coder;
};

struct BlockSpec {
  uint32_t type = 0;
  uint16_t sequence = 0;
  std::vector<uint8_t> data;  // decoded data
  BlockTweak tweak;
};

// Where a block ended up.
struct PlacedBlock {
  uint32_t position = 0;   // file position of the header
  uint32_t dataPos = 0;    // file position of the coded data (position + 20)
  uint32_t codedSize = 0;  // coded bytes after the header
  uint32_t end = 0;        // position just after the coded data
  int32_t next = 0;        // the `next` field written
  uint32_t type = 0;       // the type written
  uint16_t sequence = 0;   // the sequence written
  int32_t length = 0;      // the length written
};

// The 20 header bytes.
std::vector<uint8_t> BlockHeaderBytes(uint32_t magic, int32_t next, uint32_t type, uint16_t flags,
                                      uint16_t sequence, int32_t length);

class ChainBuilder {
 public:
  // `start` is the file position of the first header.
  explicit ChainBuilder(uint32_t start = 0) : start_(start) {}

  // Appends a block; returns its index.
  size_t Add(BlockSpec block);
  size_t Add(uint32_t type, uint16_t sequence, std::vector<uint8_t> data);
  // Inserts a block before the block at `index` (at the end when index equals
  // size()); later indexes move up by one.
  void Insert(size_t index, BlockSpec block);
  BlockSpec& block(size_t index) { return blocks_.at(index); }
  const BlockSpec& block(size_t index) const { return blocks_.at(index); }
  size_t size() const { return blocks_.size(); }
  uint32_t start() const { return start_; }
  void SetStart(uint32_t start) { start_ = start; }

  // Lays the blocks out, one after the other from `start` (a block with an
  // explicit position goes there, and the ones after it follow it), and
  // writes them into `file`, growing it as needed (zero-filled); bytes of
  // `file` outside the blocks are left as they are. The `next` of a block is
  // the header position of the block after it, 0 for the last one, unless
  // tweaked. Returns where every block went, in block order.
  std::vector<PlacedBlock> WriteInto(std::vector<uint8_t>& file) const;
  // The same into a fresh file image of zeros before `start`.
  std::vector<uint8_t> Build(std::vector<PlacedBlock>* placed = nullptr) const;

 private:
  uint32_t start_;
  std::vector<BlockSpec> blocks_;
};

}  // namespace jwt

#endif  // JWWRITER_CHAIN_H
