// Proves: the buffered coded streams give exactly the bytes of a plain whole-block decoder.
//
// In detail: the four coded streams of one record, interleaved over the one byte reader, hand out
// exactly the bytes that a plain whole-block decoder gives, for every series of byte, word and
// dword reads, seeks, refills from the mark and position saves and restores.
//
// Input layout (all little-endian):
//   byte 0        bits 0..2: host read size (512, 1, 7, 100, 511, 3, 256, 64)
//   bytes 1..16   per stream (ruler 80, info 128, text 512, code 512): data
//                 start (16 bits, a file position) and decoded length (16
//                 bits, taken modulo 4096 so that a block spans a few
//                 buffers and an input runs fast; 0xFFF0..0xFFF7 stand for
//                 lengths of 0x80000000 and above, 0xFFF8..0xFFFF for -8..-1:
//                 blocks without data)
//   byte 17       number of operations n
//   3 * n bytes   operations: kind, x, y (see RunOp)
//   the rest      the file the streams read from
//
// The reference decoder below works on the whole block at once, straight
// from the bytes, with no buffers and no state carried between calls. Where
// the coding leaves the outcome open (the file ends right after an escape
// byte or inside a count, a count of more than five groups) it takes the
// filter's documented choice: such an element is the byte 0xFF, and the
// fifth group ends a count.
#include <algorithm>
#include <array>
#include <cstring>

#include "filter/proc_record.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_target.h"
#include "input/byte_reader.h"
#include "input/coded_stream.h"

namespace {

using jwfuzz::Check;

constexpr uint32_t kChunkSizes[8] = {512, 1, 7, 100, 511, 3, 256, 64};
constexpr int kStreams = 4;

int32_t LengthOf(uint16_t word) {
  if (word >= 0xFFF8) return -static_cast<int32_t>(0x10000 - word);  // -8..-1
  if (word >= 0xFFF0) return static_cast<int32_t>(0x80000000u + (word - 0xFFF0u));
  return word % 4096;
}

// The whole decoded data of a block: `length` bytes (none when length <= 0)
// decoded from the file bytes at `start`. A byte past the end of the file
// reads as -1, whose low 8 bits are 0xFF.
std::vector<uint8_t> DecodeBlock(const uint8_t* file, size_t size, size_t start, int32_t length) {
  std::vector<uint8_t> out;
  if (length <= 0) return out;
  const auto want = static_cast<size_t>(length);
  size_t at = start;
  auto next = [&]() -> int { return at < size ? file[at++] : -1; };
  while (out.size() < want) {
    const int b = next();
    if ((b & 0xFF) != 0xEE) {
      out.push_back(static_cast<uint8_t>(b & 0xFF));
      continue;
    }
    int g = next();
    if (g == 0) {
      out.push_back(0xEE);  // escaped literal
      continue;
    }
    // Collect the count groups: every one with bit 7 set is followed by
    // another, up to five in all.
    std::array<int, 5> groups{};
    int n = 0;
    bool ended = g < 0;
    while (!ended) {
      groups[n++] = g;
      if ((g & 0x80) == 0 || n == 5) break;
      g = next();
      ended = g < 0;
    }
    if (ended) {
      out.push_back(0xFF);  // the file ended inside the element
      continue;
    }
    uint32_t count = 0;
    for (int i = 0; i < n; ++i) count += static_cast<uint32_t>(groups[i] & 0x7F) << (7 * i);
    const auto run = static_cast<uint8_t>(next() & 0xFF);
    const auto signedCount = static_cast<int32_t>(count);
    if (signedCount <= 0) continue;  // no bytes, the run byte is still read
    const size_t take = std::min(static_cast<size_t>(signedCount), want - out.size());
    out.insert(out.end(), take, run);
  }
  return out;
}

// The reference state of one stream: its decoded block and the offset of
// the next byte.
struct RefStream {
  std::vector<uint8_t> bytes;
  int32_t length = 0;  // as declared; <= 0: no data
  int64_t pos = 0;

  int Get() {
    if (pos >= static_cast<int64_t>(bytes.size())) return -1;
    return bytes[pos++];
  }
};

struct SavedPosition {
  bool valid = false;
  uint8_t area[kSaveAreaSize];
  int64_t textPos = 0;
  int64_t codePos = 0;
};

struct Harness {
  ProcRecord* proc = nullptr;
  LocalRecord* local = nullptr;
  std::array<jw::CodedStream*, kStreams> streams{};
  std::array<RefStream, kStreams> ref;
  std::array<SavedPosition, 4> saved;
};

void CheckStream(const Harness& h, int i) {
  const jw::CodedStream& s = *h.streams[i];
  const RefStream& r = h.ref[i];
  Check(jw::StreamTell(&s) == r.pos, "StreamTell differs from the reference offset");
  Check(s.filled >= 0 && s.filled <= s.capacity, "filled outside 0..capacity");
  Check(s.left <= s.filled, "left above filled");
  if (s.left >= 0) Check(s.cursor == s.buffer + (s.filled - s.left), "cursor off its place");
  Check(int64_t{s.base} + s.filled + s.remaining == r.length,
        "base + filled + remaining is not the block length");
  Check(int64_t{s.base} == int64_t{s.mark->blockLength} - s.mark->remaining,
        "the mark does not describe the start of the buffer");
}

int GetByteChecked(Harness& h, int i) {
  const int got = jw::StreamGetByte(h.proc, h.streams[i]);
  const int want = h.ref[i].Get();
  Check(got == want, "StreamGetByte differs from the reference decoder");
  return got;
}

uint32_t Combine(const int* b, int n) {
  // Little-endian; a -1 sets its own and every more significant byte.
  uint32_t v = 0;
  for (int k = 0; k < n; ++k) v |= static_cast<uint32_t>(static_cast<int32_t>(b[k])) << (8 * k);
  return n == 2 ? (v & 0xFFFF) : v;
}

// Decodes the current buffer again from the stream's mark, as a restore
// does, and checks that the bytes of the reference come out and, when the
// buffer held bytes, that the decoding ends in the state it ended in the
// first time; the cursor goes back to where it stood. An empty buffer (just
// started, or just sought to) is filled here as the next refill would fill
// it.
void RefillFromMark(Harness& h, int i) {
  jw::CodedStream& s = *h.streams[i];
  const jw::StreamMark& m = *s.mark;
  const bool held = s.filled > 0;
  const int32_t tell = jw::StreamTell(&s);
  const int32_t codedPos = s.codedPos;
  const int32_t remaining = s.remaining;
  const int32_t runCount = s.runCount;
  const uint8_t runByte = s.runByte;
  (void)jw::SeekPos(h.proc, m.codedPos, jw::kOriginStart);
  s.codedPos = m.codedPos;
  s.remaining = m.remaining;
  s.runCount = m.runCount;
  s.runByte = m.runByte;
  s.base = m.blockLength - m.remaining;
  const int16_t n = jw::StreamFill(h.proc, &s);
  const int64_t expect = std::clamp<int64_t>(m.remaining, 0, s.capacity);
  Check(n == expect, "a fill from the mark gives another number of bytes");
  const RefStream& r = h.ref[i];
  for (int k = 0; k < n; ++k) {
    Check(s.buffer[k] == r.bytes[static_cast<size_t>(s.base) + k],
          "a fill from the mark gives other bytes");
  }
  if (held) {
    Check(s.remaining == remaining && s.runCount == runCount && s.runByte == runByte,
          "a fill from the mark ends in another decoding state");
    Check(s.codedPos == codedPos, "a fill from the mark ends at another coded position");
  }
  s.filled = n;
  const int32_t d = tell - s.base;
  Check(d >= 0 && d <= n, "saved offset outside the buffer");
  s.left = static_cast<int16_t>(n - d);
  s.cursor = s.buffer + d;
}

void RunOp(Harness& h, uint8_t kind, uint8_t x, uint8_t y) {
  const int i = kind & 3;
  jw::CodedStream* s = h.streams[i];
  RefStream& r = h.ref[i];
  switch ((kind >> 2) & 7) {
    case 0: {  // x % 32 + 1 bytes, or 16 * x bytes when y has bit 7
      const int count = (y & 0x80) != 0 ? 16 * x : x % 32 + 1;
      for (int k = 0; k < count; ++k) GetByteChecked(h, i);
      break;
    }
    case 1: {
      const int want[2] = {r.Get(), r.Get()};
      Check(jw::StreamGetWord(h.proc, s) == Combine(want, 2), "StreamGetWord differs");
      break;
    }
    case 2: {
      const int want[4] = {r.Get(), r.Get(), r.Get(), r.Get()};
      Check(jw::StreamGetDword(h.proc, s) == Combine(want, 4), "StreamGetDword differs");
      break;
    }
    case 3:
    case 4: {  // absolute 16-bit target (signed with kind bit 7), or relative
      int64_t target;
      if (((kind >> 2) & 7) == 3) {
        const uint16_t word = static_cast<uint16_t>(x | y << 8);
        target = (kind & 0x80) != 0 ? int64_t{static_cast<int16_t>(word)} : int64_t{word};
      } else {
        target = r.pos + static_cast<int8_t>(x) * (y % 8 + 1);
      }
      const int16_t got = jw::StreamSeek(h.proc, s, static_cast<int32_t>(target));
      const bool inside = target >= 0 && target < static_cast<int64_t>(r.bytes.size());
      Check(got == (inside ? 0 : -1), "StreamSeek result differs");
      if (inside) r.pos = target;
      break;
    }
    case 5:
      RefillFromMark(h, i);
      break;
    case 6: {  // save the text and code positions
      SavedPosition& slot = h.saved[y % h.saved.size()];
      VwStreamTell(nullptr, h.proc);
      VwGetData(slot.area, h.proc);
      slot.textPos = h.ref[2].pos;
      slot.codePos = h.ref[3].pos;
      slot.valid = true;
      break;
    }
    case 7: {  // restore them
      SavedPosition& slot = h.saved[y % h.saved.size()];
      if (!slot.valid) break;
      VwSetData(slot.area, h.proc);
      Check(VwStreamSeek(h.local, h.proc) == 0, "VwStreamSeek refused a position it saved");
      h.ref[2].pos = slot.textPos;
      h.ref[3].pos = slot.codePos;
      CheckStream(h, 2);
      CheckStream(h, 3);
      break;
    }
    default:
      break;
  }
  CheckStream(h, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 18;
  if (size < kHeader) return 0;
  auto word = [data](size_t at) { return static_cast<uint16_t>(data[at] | data[at + 1] << 8); };
  const size_t opCount = data[17];
  if (size < kHeader + 3 * opCount) return 0;
  const uint8_t* ops = data + kHeader;
  const uint8_t* file = ops + 3 * opCount;
  const size_t fileSize = size - kHeader - 3 * opCount;

  jwfuzz::FuzzFile hostFile(file, fileSize, kChunkSizes[data[0] & 7]);
  Harness h;
  h.proc = VwAllocProc();
  Check(h.proc != nullptr, "VwAllocProc failed");
  VwLocalUp(&hostFile.host, &h.local, h.proc);
  Check(h.local != nullptr, "VwLocalUp failed");

  // Connected as the document open connects them.
  ProcRecord* proc = h.proc;
  proc->local = h.local;
  jw::ResetByteReader(proc);
  jw::ConnectStream(&proc->rulerStream, &proc->rulerMark, proc->rulerBuffer, jw::kRulerBufferSize);
  jw::ConnectStream(&proc->infoStream, &proc->infoMark, proc->infoBuffer, jw::kInfoBufferSize);
  jw::ConnectStream(&proc->textStream, &proc->save.textMark, proc->textBuffer, jw::kTextBufferSize);
  jw::ConnectStream(&proc->codeStream, &proc->save.codeMark, proc->codeBuffer, jw::kCodeBufferSize);
  h.streams = {&proc->rulerStream, &proc->infoStream, &proc->textStream, &proc->codeStream};
  for (int i = 0; i < kStreams; ++i) {
    const uint16_t start = word(1 + 4 * i);
    const int32_t length = LengthOf(word(3 + 4 * i));
    jw::StreamStart(h.streams[i], start, length);
    h.ref[i].length = length;
    h.ref[i].bytes = DecodeBlock(file, fileSize, start, length);
  }

  for (size_t k = 0; k < opCount; ++k) RunOp(h, ops[3 * k], ops[3 * k + 1], ops[3 * k + 2]);
  // Every stream then reads to its end.
  for (int i = 0; i < kStreams; ++i) {
    while (GetByteChecked(h, i) != -1) {
    }
    Check(GetByteChecked(h, i) == -1, "a used-up stream gave a byte again");
    CheckStream(h, i);
  }

  HostFile* back = nullptr;
  VwLocalDown(h.local, &back);
  Check(back == &hostFile.host, "VwLocalDown gave another file");
  VwFreeProc(h.proc);
  return 0;
}
