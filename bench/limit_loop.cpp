#include "bench/limit_loop.h"

#include <algorithm>

namespace jwbench {

namespace {

constexpr uint8_t kEscape = 0xEE;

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

#ifndef JW_LIMIT_FUNCTION
#define JW_LIMIT_FUNCTION DecodeTextLimit
#endif

uint64_t JW_LIMIT_FUNCTION(std::span<const TextBlock> blocks, OutCharFn out, uintptr_t word1) {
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
