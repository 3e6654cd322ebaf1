// Block headers and the walk along the block chain (internal).
#pragma once

#include <cstdint>

#include "jwfilter.h"

namespace jw {

struct CodedStream;

inline constexpr uint32_t kBlockMagic = 0x0DF0FE5A;
inline constexpr uint16_t kBlockHasData = 0x8000;
inline constexpr int32_t kBlockHeaderSize = 20;

// The 20-byte header of every block, fields in file order.
struct BlockHeader {
  uint32_t magic;     // kBlockMagic for a valid header
  int32_t next;       // file position of the next header; below 1 ends the chain
  uint32_t type;      // block type, compared for equality only
  uint16_t flags;     // kBlockHasData: coded data follows the header
  uint16_t sequence;  // number among the blocks of its type
  int32_t length;     // decoded length of the data; <= 0 means none
};
static_assert(sizeof(BlockHeader) == 20);

// Brent's cycle detection over the header positions of one walk: one
// remembered position, compared with every new one and moved on at every
// power of two of steps. A chain that leads back to a header already visited
// is met again within twice the cycle's length, at no extra reads.
struct CycleGuard {
  int32_t saved;
  uint32_t power = 1;
  uint32_t steps = 0;

  explicit CycleGuard(int32_t start) : saved(start) {}

  // Records a hop to pos; returns true when pos closes a cycle.
  bool Hop(int32_t pos) {
    if (pos == saved) return true;
    if (++steps == power) {
      saved = pos;
      power = power < 0x80000000u ? power * 2 : power;
      steps = 0;
    }
    return false;
  }
};

// How one hop along the chain ended.
enum class ChainStep : int8_t {
  kHopped,    // the next header is read, with the right magic
  kChainEnd,  // `next` is below 1
  kCycle,     // `next` closes a cycle of the walk
  kBadMagic,  // the header that `next` names has the wrong magic
};

int16_t ReadBlockHeader(ProcRecord* proc);
// From the header just read (proc->header), which stands at *pos, to the
// header its `next` names: *pos becomes that position, and the header is read
// into proc->header (not for kChainEnd or kCycle).
ChainStep NextBlock(ProcRecord* proc, int32_t* pos, CycleGuard* guard);
int32_t FindBlock(ProcRecord* proc, uint32_t type, uint16_t sequence, CodedStream* stream);

}  // namespace jw
