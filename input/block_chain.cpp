// Block headers and the walk along the chain to a block of a given type and
// sequence number.
#include "input/block_chain.h"

#include "filter/proc_record.h"

namespace jw {

int16_t ReadBlockHeader(ProcRecord* proc) {
  BlockHeader& h = proc->header;
  h.magic = GetDword(proc);
  h.next = static_cast<int32_t>(GetDword(proc));
  h.type = GetDword(proc);
  h.flags = GetWord(proc);
  h.sequence = GetWord(proc);
  h.length = static_cast<int32_t>(GetDword(proc));
  return h.magic == kBlockMagic ? 1 : -1;
}

namespace {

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

}  // namespace

int32_t FindBlock(ProcRecord* proc, uint32_t type, uint16_t sequence, CodedStream* stream) {
  int32_t p = CurrentPos(proc);
  if (ReadBlockHeader(proc) == -1) return -1;
  const BlockHeader& h = proc->header;
  CycleGuard guard(p);
  auto hop = [&]() -> bool {
    if (h.next < 1) return false;
    p = h.next;
    if (guard.Hop(p)) return false;
    (void)SeekPos(proc, p, kOriginStart);
    return ReadBlockHeader(proc) != -1;
  };
  while (h.type != type) {
    if (!hop()) return -1;
  }
  while (h.sequence != sequence) {
    if (h.sequence > sequence) return -1;  // the wanted block would have come earlier
    if (!hop()) return -1;
    if (h.type != type) return -1;  // the run of this type ended without the number
  }
  if ((h.flags & kBlockHasData) != 0) {
    StreamStart(stream, CurrentPos(proc), h.length);
  } else {
    StreamStart(stream, 0, 0);
  }
  return p;
}

}  // namespace jw
