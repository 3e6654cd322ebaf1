// Run-length coded block data (internal).
#pragma once

#include <cstdint>

#include "jwfilter.h"

namespace jw {

inline constexpr uint8_t kRunEscape = 0xEE;

// The decoding state at which a stream's current buffer began, plus the
// decoded offset of a saved position. Holds numbers only, never pointers, so
// that it can travel in the save area.
struct StreamMark {
  int32_t blockStart;   // file position of the block's coded data; 0 without data
  int32_t blockLength;  // decoded length of the block; 0 without data
  int32_t codedPos;     // the stream's codedPos at the start of the current buffer
  int32_t remaining;    // the stream's remaining at the start of the current buffer
  int32_t runCount;     // the stream's runCount at the start of the current buffer
  uint8_t runByte;      // the stream's runByte at the start of the current buffer
  uint8_t reserved[3];  // padding, kept explicit for the fixed layout
  int32_t offset;       // decoded offset of a saved position (VwStreamTell/VwStreamSeek)
};
static_assert(sizeof(StreamMark) == 28);

// The reader of one block's decoded data.
struct CodedStream {
  StreamMark* mark;       // the stream's mark; set when the stream is connected
  int16_t left;           // decoded bytes of the buffer not yet returned
  int16_t filled;         // decoded bytes in the buffer
  int32_t base;           // decoded offset within the block of the buffer's first byte
  uint8_t* buffer;        // the stream's own bytes, inside the record
  const uint8_t* cursor;  // the next byte to return: buffer + filled - left
  int16_t capacity;       // size of buffer: 80, 128 or 512
  int16_t reserved;       // padding, kept explicit for the fixed layout
  int32_t codedPos;       // file position of the next coded byte
  int32_t remaining;      // decoded bytes of the block not yet produced
  int32_t runCount;       // bytes of the current run still to produce; <= 0: none
  uint8_t runByte;        // the byte of the current run
  uint8_t reserved2[3];   // padding, kept explicit for the fixed layout
};

void ConnectStream(CodedStream* stream, StreamMark* mark, uint8_t* buffer, int16_t capacity);
void StreamStart(CodedStream* stream, int32_t dataStart, int32_t length);
int16_t StreamRefill(ProcRecord* proc, CodedStream* stream);  // slow path, out of line

// Fast path: `left` > 0 guarantees that `cursor` addresses one of the
// `filled` decoded bytes of the buffer.
inline int16_t StreamGetByte(ProcRecord* proc, CodedStream* stream) {
  if (stream->left > 0) {
    --stream->left;
    return *stream->cursor++;
  }
  return StreamRefill(proc, stream);
}

uint16_t StreamGetWord(ProcRecord* proc, CodedStream* stream);
uint32_t StreamGetDword(ProcRecord* proc, CodedStream* stream);
int32_t StreamTell(const CodedStream* stream);
int16_t StreamSeek(ProcRecord* proc, CodedStream* stream, int32_t offset);
int16_t StreamFill(ProcRecord* proc, CodedStream* stream);

}  // namespace jw
