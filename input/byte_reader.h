// Buffered byte reader over the host's file object (internal).
#pragma once

#include <cstdint>

#include "jwfilter.h"

namespace jw {

inline constexpr int kReaderBufferSize = 512;

// The one buffered reader of a record. All file access goes through it.
struct ByteReader {
  int16_t left;                       // bytes of the buffer not yet returned
  int16_t filled;                     // bytes that the last read placed in the buffer, 0 to 512
  int32_t base;                       // file position of the first byte of the buffer
  uint8_t buffer[kReaderBufferSize];  // the bytes read
  const uint8_t* cursor;              // the next byte to return: buffer + filled - left
};

int16_t RefillByte(ProcRecord* proc);  // out of line: the slow path of GetByte

// GetByte is inline, defined in filter/proc_record.h after the record.
inline int16_t GetByte(ProcRecord* proc);
uint16_t GetWord(ProcRecord* proc);
uint32_t GetDword(ProcRecord* proc);
int32_t CurrentPos(const ProcRecord* proc);
int16_t SeekPos(ProcRecord* proc, int32_t offset, int16_t origin);
void UngetByte(ProcRecord* proc);

// Puts the reader in the empty state at position 0 (used by the open).
void ResetByteReader(ProcRecord* proc);

// Positions and offsets from the file are added and subtracted in unsigned
// 32-bit arithmetic and taken back as signed, so that values near the ends
// of the range wrap instead of overflowing.
inline int32_t AddPos(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t SubPos(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline constexpr int16_t kOriginStart = 0;
inline constexpr int16_t kOriginCurrent = 1;

}  // namespace jw
