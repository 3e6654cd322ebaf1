// Run-length coded streams: a buffer of decoded bytes at a time, with a mark
// that records where the buffer began so that a position can be re-entered.
#include "input/coded_stream.h"

#include <cstring>

#include "filter/proc_record.h"

namespace jw {

namespace {

inline constexpr int kElementRun = -1;
inline constexpr int kMaxCountGroups = 5;  // five groups of 7 bits cover 32 bits

// Reads one coded element. Returns the literal byte (0..255), or kElementRun
// after setting the stream's runCount and runByte.
//
// Counts that do not come to an end are cut short so that every element is
// read in a bounded number of bytes:
//  - the end of the file right after the escape byte or inside the count
//    ends the element as the literal 0xFF, the same byte that a literal read
//    at the end of the file gives, so the rest of the block reads as 0xFF;
//  - a fifth count group ends the count whatever its bit 7 says, and the
//    next byte is the run byte.
// The count is summed in unsigned 32-bit arithmetic and then taken as signed.
int ReadElement(ProcRecord* proc, CodedStream* stream) {
  int b = GetByte(proc);
  if ((b & 0xFF) != kRunEscape) return b & 0xFF;
  int c = GetByte(proc);
  if (c == 0) return kRunEscape;
  if (c < 0) return 0xFF;
  uint32_t count = 0;
  int shift = 0;
  for (int group = 1; (c & 0x80) != 0 && group < kMaxCountGroups; ++group) {
    count += static_cast<uint32_t>(c & 0x7F) << shift;
    shift += 7;
    c = GetByte(proc);
    if (c < 0) return 0xFF;
  }
  count += static_cast<uint32_t>(c & 0x7F) << shift;
  stream->runCount = static_cast<int32_t>(count);
  stream->runByte = static_cast<uint8_t>(GetByte(proc) & 0xFF);
  return kElementRun;
}

// Produces pending run bytes into the buffer from position n; returns the new n.
int ProduceRun(CodedStream* stream, int n) {
  int capacity = stream->capacity;
  int32_t take = stream->runCount;
  if (take > capacity - n) take = capacity - n;
  if (take > stream->remaining) take = stream->remaining;
  if (take <= 0) return n;  // a count of 0 or less produces nothing
  uint8_t byte = stream->runByte;
  for (int32_t i = 0; i < take; ++i) stream->buffer[n + i] = byte;
  stream->runCount -= take;
  stream->remaining -= take;
  return n + take;
}

// Skips k decoded bytes without storing them (0 <= k < remaining). The skip
// also stops when the block's bytes are used up, so that a mark restored from
// bad data cannot make it run on past the block.
void StreamSkip(ProcRecord* proc, CodedStream* stream, int32_t k) {
  int32_t i = 0;
  auto skipRun = [&] {
    int32_t take = stream->runCount;
    if (take > k - i) take = k - i;
    if (take < 0) take = 0;
    stream->runCount -= take;
    stream->remaining -= take;
    i += take;
  };
  skipRun();
  while (i < k && stream->remaining > 0) {
    if (ReadElement(proc, stream) == kElementRun) {
      skipRun();
    } else {
      --stream->remaining;
      ++i;
    }
  }
}

void CopyStateToMark(CodedStream* stream) {
  StreamMark* mark = stream->mark;
  mark->codedPos = stream->codedPos;
  mark->remaining = stream->remaining;
  mark->runCount = stream->runCount;
  mark->runByte = stream->runByte;
}

}  // namespace

void ConnectStream(CodedStream* stream, StreamMark* mark, uint8_t* buffer, int16_t capacity) {
  stream->mark = mark;
  stream->buffer = buffer;
  stream->cursor = buffer;
  stream->capacity = capacity;
}

void StreamStart(CodedStream* stream, int32_t dataStart, int32_t length) {
  stream->codedPos = dataStart;
  stream->remaining = length;
  stream->runCount = 0;
  stream->runByte = 0;
  stream->base = 0;
  stream->filled = 0;
  stream->left = 0;
  stream->cursor = stream->buffer;
  StreamMark* mark = stream->mark;
  mark->blockStart = dataStart;
  mark->codedPos = dataStart;
  mark->blockLength = length;
  mark->remaining = length;
  mark->runCount = 0;
  mark->runByte = 0;
}

namespace {

// Copies the literals that the byte reader already holds, up to the next
// escape byte, into the buffer from position n; returns the new n. This is
// what reading them one element at a time would do, without the per-byte
// calls: every byte copied is one that GetByte would return from the
// buffer, so no host call is skipped or added. Stops at the first escape
// byte, at the end of the reader's bytes, when the buffer is full, or when
// the block's bytes are used up.
int CopyLiterals(ProcRecord* proc, CodedStream* stream, int n) {
  ByteReader& r = proc->byteReader;
  int32_t take = r.left;
  if (take > stream->capacity - n) take = stream->capacity - n;
  if (take > stream->remaining) take = stream->remaining;
  if (take <= 0) return n;
  const void* escape = std::memchr(r.cursor, kRunEscape, static_cast<size_t>(take));
  if (escape != nullptr)
    take = static_cast<int32_t>(static_cast<const uint8_t*>(escape) - r.cursor);
  if (take == 0) return n;
  std::memcpy(stream->buffer + n, r.cursor, static_cast<size_t>(take));
  r.cursor += take;
  r.left = static_cast<int16_t>(r.left - take);
  stream->remaining -= take;
  return n + take;
}

}  // namespace

int16_t StreamFill(ProcRecord* proc, CodedStream* stream) {
  int n = 0;
  int capacity = stream->capacity;
  if (stream->runCount > 0 && stream->remaining > 0) n = ProduceRun(stream, n);
  while (stream->remaining > 0 && n < capacity) {
    // Runs of literals go in one copy; an escape byte, or a reader that
    // must refill first, takes the element path below.
    const int copied = CopyLiterals(proc, stream, n);
    if (copied != n) {
      n = copied;
      continue;
    }
    int element = ReadElement(proc, stream);
    if (element == kElementRun) {
      n = ProduceRun(stream, n);
    } else {
      stream->buffer[n++] = static_cast<uint8_t>(element);
      --stream->remaining;
    }
  }
  stream->codedPos = CurrentPos(proc);
  return static_cast<int16_t>(n);
}

int16_t StreamRefill(ProcRecord* proc, CodedStream* stream) {
  CopyStateToMark(stream);
  stream->base = AddPos(stream->base, stream->filled);
  stream->filled = 0;
  stream->left = 0;
  stream->cursor = stream->buffer;
  (void)SeekPos(proc, stream->codedPos, kOriginStart);
  int16_t filled = StreamFill(proc, stream);
  stream->filled = filled;
  if (filled == 0) return -1;  // used up: every further call comes here again
  stream->left = static_cast<int16_t>(filled - 1);
  stream->cursor = stream->buffer + 1;
  return stream->buffer[0];
}

uint16_t StreamGetWord(ProcRecord* proc, CodedStream* stream) {
  uint32_t b0 = static_cast<uint32_t>(StreamGetByte(proc, stream)) & 0xFFu;
  uint32_t b1 = static_cast<uint32_t>(StreamGetByte(proc, stream)) & 0xFFu;
  return static_cast<uint16_t>(b1 << 8 | b0);
}

uint32_t StreamGetDword(ProcRecord* proc, CodedStream* stream) {
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    auto b = static_cast<uint32_t>(static_cast<int32_t>(StreamGetByte(proc, stream)));
    result |= b << shift;
  }
  return result;
}

int32_t StreamTell(const CodedStream* stream) {
  return AddPos(stream->base, static_cast<int32_t>(stream->filled) - stream->left);
}

int16_t StreamSeek(ProcRecord* proc, CodedStream* stream, int32_t offset) {
  int64_t target = offset;
  int64_t end = static_cast<int64_t>(stream->base) + stream->filled + stream->remaining;
  // Targets at or past the end, and below 0, are refused without a change.
  if (target >= end || target < 0) return -1;
  if (target < stream->base) {
    StreamMark* mark = stream->mark;
    stream->codedPos = mark->blockStart;
    stream->remaining = mark->blockLength;
    stream->runCount = 0;
    stream->runByte = 0;
    stream->base = 0;
    stream->filled = 0;
    stream->left = 0;
    stream->cursor = stream->buffer;
    (void)SeekPos(proc, mark->blockStart, kOriginStart);
    StreamSkip(proc, stream, offset);
  } else if (target < static_cast<int64_t>(stream->base) + stream->filled) {
    auto into = static_cast<int32_t>(target - stream->base);
    stream->left = static_cast<int16_t>(stream->filled - into);
    stream->cursor = stream->buffer + into;
    return 0;
  } else {
    stream->base = AddPos(stream->base, stream->filled);
    stream->filled = 0;
    stream->left = 0;
    stream->cursor = stream->buffer;
    (void)SeekPos(proc, stream->codedPos, kOriginStart);
    StreamSkip(proc, stream, static_cast<int32_t>(target - stream->base));
  }
  stream->base = offset;
  stream->codedPos = CurrentPos(proc);
  CopyStateToMark(stream);
  return 0;
}

}  // namespace jw
