// A minimal host for measurements: the document in memory behind a HostFile
// that counts its calls, and output routines that count what they receive.
// Nothing here allocates once a document is open, so the allocation test can
// use it as it is.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "jwfilter.h"

namespace jwbench {

// The host's file object: the HostFile comes first so that the filter's
// pointer to it is a pointer to the whole record.
struct MemoryHostFile {
  HostFile ops;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  int64_t pos = 0;
  uint64_t seeks = 0;      // seek calls made by the filter
  uint64_t reads = 0;      // read calls made by the filter
  uint64_t bytesRead = 0;  // bytes delivered by those reads
};

int32_t JW_CALL MemoryRead(HostFile* file, void* buffer, uint32_t size, uint32_t* count);
int32_t JW_CALL MemorySeek(HostFile* file, uint32_t origin, int32_t offset);

inline void BindMemoryFile(MemoryHostFile* file, std::span<const uint8_t> bytes) {
  std::memset(&file->ops, 0, sizeof file->ops);
  file->ops.read = &MemoryRead;
  file->ops.seek = &MemorySeek;
  file->data = bytes.data();
  file->size = static_cast<uint32_t>(bytes.size());
  file->pos = 0;
  file->seeks = file->reads = file->bytesRead = 0;
}

// What the counting output routines saw. The record's address is the first
// host word of every output call.
struct OutputCounts {
  uint64_t chars = 0;       // OutChar calls
  uint64_t charSum = 0;     // sum of the character values, to compare two readings
  uint64_t specials = 0;    // OutSpecialChar calls
  uint64_t breaks = 0;      // OutBreak calls
  uint64_t properties = 0;  // OutProperty, OutFont, OutCharHeight, OutParaSpacing, OutTabStop
  int32_t stopAnswer = 1;   // the answer to a paragraph break: 1 ends the read call
  bool ended = false;       // a break of kind 2 has been seen
};

void JW_CALL CountChar(uint32_t ch, uintptr_t word1, uintptr_t word2);

// One open document on the shipped library's entry points.
class OpenDocument {
 public:
  OpenDocument() = default;
  OpenDocument(const OpenDocument&) = delete;
  OpenDocument& operator=(const OpenDocument&) = delete;
  ~OpenDocument() { Close(); }

  // Allocates the records, registers the counting routines and opens the
  // document; false when the filter refuses it. Open and Section are
  // separate so that each can be measured alone.
  bool Open(std::span<const uint8_t> bytes) { return Prepare(bytes) && StreamOpen(); }
  // The two halves of Open: the records and the routines, then the open.
  bool Prepare(std::span<const uint8_t> bytes);
  bool StreamOpen();
  bool Section();
  // Reads to the end of the text, one paragraph per read call.
  void ReadToEnd();
  // Reads `paragraphs` paragraphs (fewer at the end of the text).
  void ReadParagraphs(uint64_t paragraphs);
  void Tell(uint8_t* saveArea);
  bool Seek(const uint8_t* saveArea);
  void Close();

  MemoryHostFile file;
  OutputCounts out;
  ProcRecord* proc = nullptr;
  LocalRecord* local = nullptr;
};

}  // namespace jwbench
