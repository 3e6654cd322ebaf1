// Section start: the font table, the stream directory, both streams at their
// first blocks, the three opening codes and the first ruler.
#include "decode/decode.h"
#include "filter/output.h"
#include "filter/proc_record.h"

namespace jw {

namespace {

constexpr int kFontNameLength = 30;

void ReportFontTable(ProcRecord* proc) {
  CodedStream* s = &proc->infoStream;
  OutFontTableStart(proc);
  for (uint16_t i = 0; i < proc->fontCount; ++i) {
    (void)StreamGetWord(proc, s);
    (void)StreamGetWord(proc, s);
    const uint32_t kind = StreamGetWord(proc, s) & 0xFFu;  // entry byte 4
    for (int k = 0; k < 3; ++k) (void)StreamGetByte(proc, s);
    char name[kFontNameLength + 1];
    for (char& c : name) c = static_cast<char>(StreamGetByte(proc, s) & 0xFF);
    name[kFontNameLength] = '\0';  // the 31st byte of the field is never part of a name
    OutFontEntry(proc, i, JW_FONT_KIND_BASE | kind, name);
  }
  OutFontTableEnd(proc);
}

}  // namespace

SectionResult StartSectionSteps(ProcRecord* proc, bool report) {
  if (report) OutSectionStart(proc);
  (void)SeekPos(proc, proc->chainStart, kOriginStart);
  // A document without a font table block (every version 0 document has
  // font table type 0) is still read: only the font table is left out.
  if (FindBlock(proc, proc->fontTableType, 1, &proc->infoStream) != -1 && report) {
    ReportFontTable(proc);
  }

  (void)SeekPos(proc, proc->chainStart, kOriginStart);
  proc->streamDirPos = FindBlock(proc, proc->streamBlockType, 1, &proc->infoStream);
  ForgetFoundBlocks(proc);
  if (proc->streamDirPos == -1) return SectionResult::kNoDirectory;
  CodedStream* info = &proc->infoStream;
  (void)StreamGetWord(proc, info);
  proc->textListPos = static_cast<int16_t>(StreamGetWord(proc, info));
  proc->textBlockCount = static_cast<int16_t>(StreamGetWord(proc, info));
  proc->codeListPos = static_cast<int16_t>(StreamGetWord(proc, info));
  proc->codeBlockCount = static_cast<int16_t>(StreamGetWord(proc, info));
  proc->save.textBlockIndex = 0;
  proc->save.codeBlockIndex = 0;
  if (proc->textBlockCount <= 0) return SectionResult::kNoTextBlocks;
  if (LoadTextBlock(proc) == -1) return SectionResult::kNoTextBlock;
  if (proc->codeBlockCount <= 0) return SectionResult::kNoCodeBlocks;
  if (LoadCodeBlock(proc) == -1) return SectionResult::kNoCodeBlock;

  const FormatCode& code = proc->code;
  ReadFormatCode(proc);
  if (code.type != kCodeText || code.value != kTextRunValue || code.param != 0) {
    return SectionResult::kBadOpeningCodes;
  }
  ReadFormatCode(proc);
  if (code.type != kCodeOpening || code.value != 0) return SectionResult::kBadOpeningCodes;
  ReadFormatCode(proc);
  if (code.type < 0 || code.type > 255 || (code.type & kRulerCodeBit) == 0) {
    return SectionResult::kBadOpeningCodes;
  }
  proc->save.charsToCode = code.value;
  proc->save.rulerIndex = static_cast<int16_t>(code.param);
  ApplyRuler(proc);
  return SectionResult::kStarted;
}

int16_t StartSection(ProcRecord* proc) {
  return StartSectionSteps(proc, true) == SectionResult::kStarted ? 0 : -1;
}

}  // namespace jw
