// A plain reader of written files for the writer.s own tests: block headers
// and their decoded data, found by walking `next` from a start position.
#ifndef JWTOOLKIT_TESTS_PARSE_H
#define JWTOOLKIT_TESTS_PARSE_H

#include <cstdint>
#include <span>
#include <vector>

#include "jwwriter/chain.h"
#include "jwwriter/rle.h"

namespace jwt::testing {

inline uint16_t Word(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline uint32_t Dword(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

struct ParsedBlock {
  uint32_t position;
  uint32_t magic;
  int32_t next;
  uint32_t type;
  uint16_t flags;
  uint16_t sequence;
  int32_t length;
  std::vector<uint8_t> data;  // decoded
};

inline ParsedBlock ParseBlock(std::span<const uint8_t> file, uint32_t pos) {
  ParsedBlock b{};
  b.position = pos;
  b.magic = Dword(file, pos);
  b.next = static_cast<int32_t>(Dword(file, pos + 4));
  b.type = Dword(file, pos + 8);
  b.flags = Word(file, pos + 12);
  b.sequence = Word(file, pos + 14);
  b.length = static_cast<int32_t>(Dword(file, pos + 16));
  if (b.flags & kFlagDataFollows) b.data = RleDecode(file.subspan(pos + 20), b.length);
  return b;
}

// Walks the chain from `start` until `next` is below 1 (at most 1000 blocks).
inline std::vector<ParsedBlock> ParseChain(std::span<const uint8_t> file, uint32_t start) {
  std::vector<ParsedBlock> out;
  int64_t pos = start;
  while (pos > 0 && out.size() < 1000 && static_cast<size_t>(pos) + 20 <= file.size()) {
    out.push_back(ParseBlock(file, static_cast<uint32_t>(pos)));
    pos = out.back().next;
  }
  return out;
}

}  // namespace jwt::testing

#endif  // JWTOOLKIT_TESTS_PARSE_H
