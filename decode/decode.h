// Document decoding operations shared by the entry points (internal).
#pragma once

#include <cstdint>

#include "filter/proc_record.h"
#include "jwfilter.h"

namespace jw {

// Document open (decode/open.cpp), in the steps that VwStreamOpen takes
// after it has filled the FileInfoRecord and stored the LocalRecord. A host
// that explains why a document cannot be read takes the same steps on a
// record of its own.
enum class OpenResult : int16_t {
  kOpened,
  kBadVersion,     // header byte 8 above 8, or the file ends before it
  kNonZeroBytes,   // header bytes 9 to 11 not all 0, or the file ends within them
  kNoChainStart,   // the magic scan reached the end of the file
  kNoInfoBlock,    // no information block (its type, sequence 1) from the chain start
  kNoRulerBlock,   // no ruler block 1
  kBadRulerIndex,  // a header in the walk over the ruler blocks has the wrong magic
};

// What the header walk saw, for explanations; the open passes none.
struct HeaderFacts {
  int16_t versionByte = -1;   // header byte 8 as read; -1: the file ends before it
  bool zerosCut = false;      // the file ends within bytes 9 to 11
  int32_t fontFieldsEnd = 0;  // file position after the extension word (0: version 0)
  int32_t nEnd = 0;           // file position after n (0: none is read)
};

void ResetForOpen(ProcRecord* proc);  // empties the reader, connects the streams, defaults
// The version, bytes 9 to 11, the information block type and the chain
// start (`chainStart`); the reader must have been reset.
OpenResult ReadDocumentHeader(ProcRecord* proc, HeaderFacts* facts);
// The values of the information block, on which infoStream stands.
void ReadInfoBlock(ProcRecord* proc);
// Every step of the open from the reset to the ruler index.
OpenResult OpenDocument(ProcRecord* proc, HeaderFacts* facts);
// VwStreamOpen: the FileInfoRecord, the LocalRecord, then OpenDocument.
int16_t Open(LocalRecord* local, void* fileInfo, ProcRecord* proc);

// Section start (decode/section.cpp), in its steps.
enum class SectionResult : int16_t {
  kStarted,
  kNoDirectory,   // no stream directory block
  kNoTextBlocks,  // the directory's text block count is 0 or less
  kNoTextBlock,   // the first text block is not found
  kNoCodeBlocks,  // the directory's code block count is 0 or less
  kNoCodeBlock,   // the first code block is not found
  kBadOpeningCodes,
};
// `report`: the section start and the font table go to the host's routines
// (VwStreamSection); without it nothing is reported, for explanations.
SectionResult StartSectionSteps(ProcRecord* proc, bool report);
// VwStreamSection.
int16_t StartSection(ProcRecord* proc);

// The other operations behind the stream entry points (filter/entry.cpp
// exports them): read, and saving and restoring the position.
int16_t Read(LocalRecord* local, ProcRecord* proc);
int16_t SavePosition(ProcRecord* proc);
int16_t RestorePosition(LocalRecord* local, ProcRecord* proc);

// Text and code streams.
int32_t LoadTextBlock(ProcRecord* proc);
int32_t LoadCodeBlock(ProcRecord* proc);
// Forgets the blocks that the searches found: at the open, and whenever
// `streamDirPos` is set.
inline void ForgetFoundBlocks(ProcRecord* proc) {
  proc->textFoundPos = 0;
  proc->textFoundSequence = 0;
  proc->codeFoundPos = 0;
  proc->codeFoundSequence = 0;
}
// ReadFormatCode: the next code of the current code block into proc->code.
// A record whose four bytes are buffered is taken in one step, inline; the
// rest (a refill, a count used up) is out of line.
void ReadFormatCodeSlow(ProcRecord* proc);
inline void ReadFormatCode(ProcRecord* proc) {
  CodedStream& stream = proc->codeStream;
  if (proc->save.codesLeft > 0 && stream.left >= 4) {
    // The same four bytes that four StreamGetByte calls would return,
    // without their tests.
    --proc->save.codesLeft;
    FormatCode& code = proc->code;
    const uint8_t* p = stream.cursor;
    code.type = p[0];
    code.value = p[1];
    code.param = static_cast<uint16_t>(p[2] | p[3] << 8);
    stream.cursor = p + 4;
    stream.left = static_cast<int16_t>(stream.left - 4);
    return;
  }
  ReadFormatCodeSlow(proc);
}

// Paragraph formats and tab stops.
void SetDefaultFormat(ProcRecord* proc);
void ApplyRuler(ProcRecord* proc);
void EmitTabStops(ProcRecord* proc);

// Format code types that the reader and the section start know by name.
inline constexpr int16_t kCodeText = 0;
inline constexpr uint8_t kTextRunValue = 170;  // type 0: count in param
inline constexpr int16_t kCodeBreak = 14;
inline constexpr int16_t kCodeBreakAlt = 15;
inline constexpr int16_t kCodeSpecial4 = 16;
inline constexpr int16_t kCodeOpening = 21;
inline constexpr int16_t kCodeSpecial7 = 22;
inline constexpr int16_t kCodeSpecial3 = 23;
inline constexpr int16_t kCodeSpecial6 = 26;
inline constexpr int16_t kCodeAttrBit01 = 34;
inline constexpr int16_t kCodeAttrBit02 = 35;
inline constexpr int16_t kCodeAttrBit04 = 36;
inline constexpr int16_t kCodeFont = 37;
inline constexpr int16_t kCodeHeight = 38;
inline constexpr int16_t kCodeAttrBit08 = 39;
inline constexpr int16_t kCodePosition = 41;
inline constexpr int16_t kCodeSpecial1 = 42;
inline constexpr int16_t kCodeField = 48;
inline constexpr int kRulerCodeBit = 0x40;

}  // namespace jw
