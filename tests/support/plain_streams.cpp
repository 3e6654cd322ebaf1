// The text and code streams with every block searched for from the stream
// directory, step by step as the format describes the load: no block found
// earlier is remembered. Built in place of decode/streams.cpp into a second
// library (jwfilter_plain_streams), the reference that the filter's searches
// are compared with.
#include "decode/decode.h"
#include "filter/proc_record.h"

namespace jw {

namespace {

inline constexpr int32_t kListEntrySize = 10;

// Seeks infoStream to entry `index` of the list at `listPos` in the
// directory's data; both are signed 16-bit, summed in 32 bits.
void SeekListEntry(ProcRecord* proc, int16_t listPos, int16_t index) {
  int32_t at = int32_t{listPos} + int32_t{index} * kListEntrySize;
  (void)StreamSeek(proc, &proc->infoStream, at);
}

}  // namespace

int32_t LoadTextBlock(ProcRecord* proc) {
  SeekListEntry(proc, proc->textListPos, proc->save.textBlockIndex);
  uint16_t sequence = StreamGetWord(proc, &proc->infoStream);
  (void)SeekPos(proc, proc->streamDirPos, kOriginStart);
  return FindBlock(proc, proc->streamBlockType, sequence, &proc->textStream);
}

int32_t LoadCodeBlock(ProcRecord* proc) {
  SeekListEntry(proc, proc->codeListPos, proc->save.codeBlockIndex);
  uint16_t sequence = StreamGetWord(proc, &proc->infoStream);
  (void)StreamGetWord(proc, &proc->infoStream);
  proc->save.codesLeft = static_cast<int16_t>(StreamGetWord(proc, &proc->infoStream));
  (void)SeekPos(proc, proc->streamDirPos, kOriginStart);
  return FindBlock(proc, proc->streamBlockType, sequence, &proc->codeStream);
}

void ReadFormatCodeSlow(ProcRecord* proc) {
  FormatCode& code = proc->code;
  if (proc->save.codesLeft <= 0) {
    code.type = kCodesUsedUp;
    return;
  }
  --proc->save.codesLeft;
  code.type = StreamGetByte(proc, &proc->codeStream);
  code.value = static_cast<uint8_t>(StreamGetByte(proc, &proc->codeStream) & 0xFF);
  code.param = StreamGetWord(proc, &proc->codeStream);
}

}  // namespace jw
