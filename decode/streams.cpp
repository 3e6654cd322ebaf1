// The text and code streams: loading the block a list entry names, and
// reading format codes.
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

// The search for block `sequence` of a stream, given the block that the
// stream's last search found (`*foundPos` below 1: none).
//
// From the directory, the walk to block s passes only blocks of the stream
// type whose sequences lie below s (a greater one, or another type, would
// have ended it). A later walk from the directory to a block s' > s passes
// all of them too, reaches block s, and from there on hops exactly as a walk
// that starts at block s: it finds the same block or fails in the same way,
// and the cycle guard meets the same true cycles. So a search for a greater
// sequence starts at the block found last, any other at the directory, and a
// stream that reads its blocks in ascending order walks each part of the
// chain once, not once per block.
int32_t LoadBlock(ProcRecord* proc, uint16_t sequence, CodedStream* stream, int32_t* foundPos,
                  uint16_t* foundSequence) {
  const bool fromFound = *foundPos >= 1 && *foundSequence < sequence;
  (void)SeekPos(proc, fromFound ? *foundPos : proc->streamDirPos, kOriginStart);
  const int32_t pos = FindBlock(proc, proc->streamBlockType, sequence, stream);
  if (pos != -1) {
    *foundPos = pos;
    *foundSequence = sequence;
  }
  return pos;
}

}  // namespace

int32_t LoadTextBlock(ProcRecord* proc) {
  SeekListEntry(proc, proc->textListPos, proc->save.textBlockIndex);
  uint16_t sequence = StreamGetWord(proc, &proc->infoStream);
  return LoadBlock(proc, sequence, &proc->textStream, &proc->textFoundPos,
                   &proc->textFoundSequence);
}

int32_t LoadCodeBlock(ProcRecord* proc) {
  SeekListEntry(proc, proc->codeListPos, proc->save.codeBlockIndex);
  uint16_t sequence = StreamGetWord(proc, &proc->infoStream);
  (void)StreamGetWord(proc, &proc->infoStream);
  proc->save.codesLeft = static_cast<int16_t>(StreamGetWord(proc, &proc->infoStream));
  return LoadBlock(proc, sequence, &proc->codeStream, &proc->codeFoundPos,
                   &proc->codeFoundSequence);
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
