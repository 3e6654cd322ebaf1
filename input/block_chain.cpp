// Block headers and the walk along the chain to a block of a given type and
// sequence number.
#include "input/block_chain.h"

#include "filter/proc_record.h"

namespace jw {

namespace {

uint32_t LoadDword(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t LoadWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void ParseHeader(const uint8_t* p, BlockHeader* h) {
  h->magic = LoadDword(p);
  h->next = static_cast<int32_t>(LoadDword(p + 4));
  h->type = LoadDword(p + 8);
  h->flags = LoadWord(p + 12);
  h->sequence = LoadWord(p + 14);
  h->length = static_cast<int32_t>(LoadDword(p + 16));
}

// The values of twenty GetByte results, combined as GetDword and GetWord
// combine them: a -1 counts as 0xFF in a word and, in a dword, fills its own
// and every more significant byte.
uint32_t CombineDword(const int16_t* b) {
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) result |= static_cast<uint32_t>(int32_t{b[i]}) << (8 * i);
  return result;
}
uint16_t CombineWord(const int16_t* b) {
  return static_cast<uint16_t>((static_cast<uint32_t>(b[1]) & 0xFFu) << 8 |
                               (static_cast<uint32_t>(b[0]) & 0xFFu));
}

// The header from twenty GetByte calls, the first of them already made
// when `first` is not kNoByte: what the reader does when the header is not
// all buffered. The bytes the buffer holds are taken as they stand; each of
// the others is a GetByte, which refills (or gives -1 at the end).
constexpr int kNoByte = -2;
void ReadHeaderByBytes(ProcRecord* proc, int first) {
  ByteReader& r = proc->byteReader;
  int16_t b[kBlockHeaderSize];
  int k = 0;
  if (first != kNoByte) b[k++] = static_cast<int16_t>(first);
  while (k < kBlockHeaderSize) {
    int n = kBlockHeaderSize - k;
    if (r.left < n) n = r.left;
    if (n <= 0) {
      b[k++] = GetByte(proc);
      continue;
    }
    const uint8_t* c = r.cursor;
    for (int i = 0; i < n; ++i) b[k++] = c[i];
    r.cursor = c + n;
    r.left = static_cast<int16_t>(r.left - n);
  }
  BlockHeader& h = proc->header;
  h.magic = CombineDword(b);
  h.next = static_cast<int32_t>(CombineDword(b + 4));
  h.type = CombineDword(b + 8);
  h.flags = CombineWord(b + 12);
  h.sequence = CombineWord(b + 14);
  h.length = static_cast<int32_t>(CombineDword(b + 16));
}

}  // namespace

int16_t ReadBlockHeader(ProcRecord* proc) {
  BlockHeader& h = proc->header;
  ByteReader& r = proc->byteReader;
  if (r.left == 0) {
    // The first GetByte refills, as reading byte by byte would; its byte
    // is then read again with the rest.
    const int16_t first = GetByte(proc);
    if (first < 0) {
      ReadHeaderByBytes(proc, first);
      return h.magic == kBlockMagic ? 1 : -1;
    }
    UngetByte(proc);
  }
  if (r.left >= kBlockHeaderSize) {
    // The whole header is buffered: the bytes that twenty GetByte calls
    // would return, taken at once (a walk along the chain reads most of
    // its headers from the buffer).
    const uint8_t* p = r.cursor;
    ParseHeader(p, &h);
    r.cursor = p + kBlockHeaderSize;
    r.left = static_cast<int16_t>(r.left - kBlockHeaderSize);
  } else {
    ReadHeaderByBytes(proc, kNoByte);
  }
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
  ByteReader& r = proc->byteReader;
  const BlockHeader& h = proc->header;
  CycleGuard guard(p);
  bool typeFound = h.type == type;
  for (;;) {
    // The header read last, h, ends the walk or sends it on.
    if (typeFound) {
      if (h.sequence == sequence) break;
      if (h.sequence > sequence) return -1;  // the wanted block would have come earlier
    }
    // The hops whose header lies whole in the reader's bytes are a SeekPos
    // inside the buffer and a header taken from it, without a host call:
    // they go in a loop of their own that compares the header's fields in
    // place, and the last header it takes is stored when it stops, with the
    // reader right after it, as the hops one by one would have left them.
    const uint8_t* taken = nullptr;
    bool cycle = false;
    int32_t next = h.next;
    while (next >= 1) {
      const int64_t into = int64_t{next} - r.base;
      if (into < 0 || into + kBlockHeaderSize > r.filled) break;  // a hop that reads: below
      p = next;
      if (guard.Hop(next)) {
        cycle = true;
        break;
      }
      taken = r.buffer + into;
      if (LoadDword(taken) != kBlockMagic) break;
      const uint32_t t = LoadDword(taken + 8);
      const uint16_t seq = LoadWord(taken + 14);
      const bool goesOn = typeFound ? t == type && seq < sequence : t != type;
      if (!goesOn) break;
      next = static_cast<int32_t>(LoadDword(taken + 4));
    }
    if (taken != nullptr) {
      ParseHeader(taken, &proc->header);
      r.cursor = taken + kBlockHeaderSize;
      r.left = static_cast<int16_t>(r.filled - (r.cursor - r.buffer));
      if (h.magic != kBlockMagic) return -1;
      if (typeFound && h.type != type) return -1;  // the run of this type ended without the number
      typeFound = h.type == type;
      if (cycle) return -1;
      continue;
    }
    if (cycle || next < 1) return -1;
    // A hop to a header the reader does not hold whole.
    p = next;
    if (guard.Hop(next)) return -1;
    (void)SeekPos(proc, next, kOriginStart);
    if (ReadBlockHeader(proc) == -1) return -1;
    if (typeFound && h.type != type) return -1;  // the run of this type ended without the number
    typeFound = h.type == type;
  }
  if ((h.flags & kBlockHasData) != 0) {
    StreamStart(stream, CurrentPos(proc), h.length);
  } else {
    StreamStart(stream, 0, 0);
  }
  return p;
}

}  // namespace jw
