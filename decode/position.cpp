// Saving and restoring the reading position.
#include "decode/decode.h"
#include "filter/proc_record.h"

namespace jw {

namespace {

// A mark that VwStreamTell produced always has its saved offset in the
// buffer that begins at blockLength - remaining, or just after its end;
// anything else cannot be a position and is refused before a stream is
// touched, so the cursor can never leave the buffer.
bool MarkIsPlausible(const StreamMark& mark, int16_t capacity) {
  const int64_t d = int64_t{mark.offset} - (int64_t{mark.blockLength} - mark.remaining);
  return d >= 0 && d <= capacity;
}

// Decodes again the one buffer in which the saved position lies and puts
// the cursor on the saved offset.
int16_t Rebuild(ProcRecord* proc, CodedStream* stream) {
  const StreamMark& mark = *stream->mark;
  if (SeekPos(proc, mark.codedPos, kOriginStart) == -1) return -1;
  stream->codedPos = mark.codedPos;
  stream->remaining = mark.remaining;
  stream->runCount = mark.runCount;
  stream->runByte = mark.runByte;
  stream->base = SubPos(mark.blockLength, mark.remaining);
  stream->filled = StreamFill(proc, stream);
  const int32_t d = SubPos(mark.offset, stream->base);
  if (d <= stream->filled) {
    stream->left = static_cast<int16_t>(stream->filled - d);
    stream->cursor = stream->buffer + d;
  } else {
    // The file no longer yields the bytes the position was saved in: the
    // next read refills from the state after the buffer.
    stream->left = 0;
    stream->cursor = stream->buffer + stream->filled;
  }
  return 0;
}

}  // namespace

int16_t SavePosition(ProcRecord* proc) {
  proc->save.textMark.offset = StreamTell(&proc->textStream);
  proc->save.codeMark.offset = StreamTell(&proc->codeStream);
  return 0;
}

int16_t RestorePosition(LocalRecord* local, ProcRecord* proc) {
  proc->local = local;
  if (!MarkIsPlausible(proc->save.textMark, proc->textStream.capacity) ||
      !MarkIsPlausible(proc->save.codeMark, proc->codeStream.capacity)) {
    return -1;
  }
  if (Rebuild(proc, &proc->textStream) == -1) return -1;
  if (Rebuild(proc, &proc->codeStream) == -1) return -1;
  if (proc->appliedRuler != proc->save.rulerIndex) ApplyRuler(proc);
  return 0;
}

}  // namespace jw
