// Buffered byte reader: one seek and one read of 512 bytes per refill.
#include "input/byte_reader.h"

#include "filter/proc_record.h"

namespace jw {

namespace {

HostFile* FileOf(const ProcRecord* proc) { return proc->local->hostFile; }

}  // namespace

void ResetByteReader(ProcRecord* proc) {
  ByteReader& r = proc->byteReader;
  r.left = 0;
  r.filled = 0;
  r.base = 0;
  r.cursor = r.buffer;
}

int16_t RefillByte(ProcRecord* proc) {
  ByteReader& r = proc->byteReader;
  r.base = AddPos(r.base, r.filled);
  r.filled = 0;
  r.left = 0;
  r.cursor = r.buffer;
  HostFile* file = FileOf(proc);
  (void)file->seek(file, 0, r.base);  // the read follows whatever the seek says
  uint32_t count = kReaderBufferSize;
  int32_t status = file->read(file, r.buffer, kReaderBufferSize, &count);
  uint32_t got = count & 0xFFFFu;
  // A host that claims more than it was asked for gets no more than the
  // buffer holds; a failed read delivers nothing whatever it counted.
  if (got > kReaderBufferSize) got = kReaderBufferSize;
  if (status != 0) got = 0;
  if (got == 0) return -1;  // base stays: the next GetByte tries here again
  r.filled = static_cast<int16_t>(got);
  r.left = static_cast<int16_t>(got - 1);
  r.cursor = r.buffer + 1;
  return r.buffer[0];
}

uint16_t GetWord(ProcRecord* proc) {
  uint32_t b0 = static_cast<uint32_t>(GetByte(proc)) & 0xFFu;
  uint32_t b1 = static_cast<uint32_t>(GetByte(proc)) & 0xFFu;
  return static_cast<uint16_t>(b1 << 8 | b0);
}

uint32_t GetDword(ProcRecord* proc) {
  // Each byte is widened with its sign: a -1 fills its own and every more
  // significant byte with 0xFF.
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    auto b = static_cast<uint32_t>(static_cast<int32_t>(GetByte(proc)));
    result |= b << shift;
  }
  return result;
}

int32_t CurrentPos(const ProcRecord* proc) {
  const ByteReader& r = proc->byteReader;
  return AddPos(r.base, static_cast<int32_t>(r.filled) - r.left);
}

int16_t SeekPos(ProcRecord* proc, int32_t offset, int16_t origin) {
  ByteReader& r = proc->byteReader;
  int32_t target = origin == kOriginCurrent ? AddPos(CurrentPos(proc), offset) : offset;
  int64_t into = static_cast<int64_t>(target) - r.base;
  if (into >= 0 && into < r.filled) {
    r.left = static_cast<int16_t>(r.filled - into);
    r.cursor = r.buffer + into;
    return 0;
  }
  r.base = target;
  r.filled = 0;
  r.left = 0;
  r.cursor = r.buffer;
  HostFile* file = FileOf(proc);
  return file->seek(file, 0, target) == 0 ? 0 : -1;
}

void UngetByte(ProcRecord* proc) {
  ByteReader& r = proc->byteReader;
  // Only valid right after a GetByte that returned a byte; the guard keeps
  // the cursor inside the buffer even if a caller breaks that rule.
  if (r.cursor > r.buffer && r.left < r.filled) {
    ++r.left;
    --r.cursor;
  }
}

}  // namespace jw
