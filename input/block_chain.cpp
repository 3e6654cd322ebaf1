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

ChainStep NextBlock(ProcRecord* proc, int32_t* pos, CycleGuard* guard) {
  const int32_t next = proc->header.next;
  if (next < 1) return ChainStep::kChainEnd;
  *pos = next;
  if (guard->Hop(next)) return ChainStep::kCycle;
  (void)SeekPos(proc, next, kOriginStart);
  return ReadBlockHeader(proc) == -1 ? ChainStep::kBadMagic : ChainStep::kHopped;
}

int32_t FindBlock(ProcRecord* proc, uint32_t type, uint16_t sequence, CodedStream* stream) {
  int32_t p = CurrentPos(proc);
  if (ReadBlockHeader(proc) == -1) return -1;
  const BlockHeader& h = proc->header;
  CycleGuard guard(p);
  auto hop = [&] { return NextBlock(proc, &p, &guard) == ChainStep::kHopped; };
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
