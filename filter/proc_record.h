// The per-document record and the record that carries the host file (internal).
//
// Everything the filter knows about one document lives in one ProcRecord; the
// filter keeps no state anywhere else. On 32-bit targets the layout is part of
// the interface (the save area, the slot offset reported by VwGetInfo item 2,
// the size) and is proven below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/format.h"
#include "input/block_chain.h"
#include "input/byte_reader.h"
#include "input/coded_stream.h"
#include "jwfilter.h"
#include "memory/global_memory.h"

namespace jw {

inline constexpr int kRulerBufferSize = 80;
inline constexpr int kInfoBufferSize = 128;
inline constexpr int kTextBufferSize = 512;
inline constexpr int kCodeBufferSize = 512;
inline constexpr int kProcRecordSize32 = 2960;

// The saved form of a reading position: the first 80 bytes of the record.
// Numbers only, so that it can be copied out and into another record.
struct SaveArea {
  StreamMark textMark;     // mark of textStream, with the saved text offset
  StreamMark codeMark;     // mark of codeStream, with the saved code offset
  int16_t textBlockIndex;  // entry of the text block list being read
  int16_t codeBlockIndex;  // entry of the code block list being read
  int32_t charsToCode;     // text bytes before the next format code; < 0 once codes ended
  int16_t codesLeft;       // format codes not yet read from the current code block
  int16_t rulerIndex;      // the ruler named by the last ruler code
  uint8_t attrFlags;       // character attribute bits in effect (0x01 to 0x20)
  uint8_t reserved1;
  uint16_t fontId;       // current font number
  int16_t charHeight;    // current character height; 24 after the open
  uint8_t reserved2[6];  // travels with the save area, never read
};
static_assert(sizeof(SaveArea) == kSaveAreaSize);
static_assert(offsetof(SaveArea, codeMark) == 28);
static_assert(offsetof(SaveArea, textBlockIndex) == 56);
static_assert(offsetof(SaveArea, codeBlockIndex) == 58);
static_assert(offsetof(SaveArea, charsToCode) == 60);
static_assert(offsetof(SaveArea, codesLeft) == 64);
static_assert(offsetof(SaveArea, rulerIndex) == 66);
static_assert(offsetof(SaveArea, attrFlags) == 68);
static_assert(offsetof(SaveArea, fontId) == 70);
static_assert(offsetof(SaveArea, charHeight) == 72);

}  // namespace jw

struct LocalRecord {
  HostFile* hostFile;       // the file object given to VwLocalUp
  jw::MemHandle memHandle;  // handle of the record's own block
};

struct ProcRecord {
  // --- reading position (the save area) ---
  jw::SaveArea save;

  // --- input ---
  jw::ByteReader byteReader;    // buffered reader over the host file
  LocalRecord* local;           // from VwStreamOpen/Read/Seek; the way to the HostFile
  jw::CodedStream rulerStream;  // ruler blocks; rulerBuffer, capacity 80
  jw::CodedStream infoStream;   // information block, font table, stream directory; 128
  jw::CodedStream textStream;   // text blocks; 512
  jw::CodedStream codeStream;   // format code blocks; 512
  jw::StreamMark rulerMark;     // mark of rulerStream
  jw::StreamMark infoMark;      // mark of infoStream
  uint8_t rulerBuffer[jw::kRulerBufferSize];  // decoded bytes of rulerStream
  uint8_t infoBuffer[jw::kInfoBufferSize];    // decoded bytes of infoStream
  uint8_t textBuffer[jw::kTextBufferSize];    // decoded bytes of textStream
  uint8_t codeBuffer[jw::kCodeBufferSize];    // decoded bytes of codeStream
  jw::BlockHeader header;                     // the last block header read
  jw::FormatCode code;                        // the last format code read
  uint8_t reserved1[2];

  // --- document values found by the open and the section start ---
  int32_t chainStart;                        // file position of the first block header
  uint32_t infoBlockType;                    // block type of the document information block
  uint32_t rulerBlockType;                   // block type of ruler blocks
  uint32_t streamBlockType;                  // block type of the directory, text and code blocks
  int32_t streamDirPos;                      // header position of the stream directory block
  int32_t rulerBase;                         // position that rulerTable entries are added to
  uint16_t rulerTable[jw::kRulerTableSize];  // ruler header offsets; 0xFFFF: none
  int32_t rulerFallback;   // where a ruler missing from rulerTable is searched from
  int16_t textListPos;     // offset of the text block list in the directory
  int16_t codeListPos;     // offset of the code block list in the directory
  int16_t textBlockCount;  // entries in the text block list
  int16_t codeBlockCount;  // entries in the code block list
  int16_t tabTrim;         // subtracted from the bound of default tab stops
  int16_t tabExtent;       // bound of default tab stops (info word 0 - word 6)
  uint16_t tabInterval;    // distance between default tab stops; 0: none
  int16_t appliedRuler;    // the ruler whose format paraFormat holds; 0: default
  uint8_t version;         // document version, 0 to 8
  uint8_t reserved2;
  jw::ParagraphFormat paraFormat;  // paragraph format in effect
  uint8_t reserved3[2];
  uint32_t fontTableType;  // block type of the font table
  uint16_t fontCount;      // entries in the font table
  // The block that the last successful search of each stream found from the
  // directory: its sequence and header position (below 1: none). Facts of
  // the chain, not of the reading position: never in the save area.
  uint16_t textFoundSequence;
  int32_t textFoundPos;
  int32_t codeFoundPos;
  uint16_t codeFoundSequence;
  uint8_t reserved4[2];

  // --- host interface ---
  void* outputSlots[kOutputSlotCount];  // the host's output routines, by slot
  uintptr_t userWord1;                  // first host word, passed back with every output call
  uintptr_t userWord2;                  // second host word
  jw::MemHandle memHandle;              // handle of the record's own block
  uint8_t reserved5[4];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ProcRecord) == jw::kProcRecordSize32);
static_assert(offsetof(ProcRecord, save) == 0);
static_assert(offsetof(ProcRecord, byteReader) == 80);
static_assert(offsetof(ProcRecord, local) == 604);
static_assert(offsetof(ProcRecord, rulerStream) == 608);
static_assert(offsetof(ProcRecord, rulerMark) == 768);
static_assert(offsetof(ProcRecord, rulerBuffer) == 824);
static_assert(offsetof(ProcRecord, header) == 2056);
static_assert(offsetof(ProcRecord, chainStart) == 2084);
static_assert(offsetof(ProcRecord, rulerTable) == 2108);
static_assert(offsetof(ProcRecord, paraFormat) == 2386);
static_assert(offsetof(ProcRecord, fontTableType) == 2468);
static_assert(offsetof(ProcRecord, fontCount) == 2472);
static_assert(offsetof(ProcRecord, textFoundSequence) == 2474);
static_assert(offsetof(ProcRecord, textFoundPos) == 2476);
static_assert(offsetof(ProcRecord, codeFoundSequence) == 2484);
static_assert(offsetof(ProcRecord, outputSlots) == kSlotsOffset32);
static_assert(offsetof(ProcRecord, userWord1) == 2944);
static_assert(offsetof(ProcRecord, memHandle) == 2952);
static_assert(sizeof(LocalRecord) == 8);
#endif

namespace jw {

// Fast path of the byte reader: `left` > 0 guarantees that `cursor`
// addresses one of the `filled` bytes of the buffer, so the byte is a
// decrement, a test and a load; refills are out of line.
inline int16_t GetByte(ProcRecord* proc) {
  ByteReader& r = proc->byteReader;
  if (r.left > 0) {
    --r.left;
    return *r.cursor++;
  }
  return RefillByte(proc);
}

}  // namespace jw
