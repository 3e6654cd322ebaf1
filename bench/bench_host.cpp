/*
 * Plays the host for the filter: serves a document from memory, counts the output calls and drives
 * the filter's entry points. Prepare binds the file, makes the two records and registers the
 * routines; StreamOpen, Section and the reads follow in that order. The output routines find their
 * counters through the first host word, which holds the address of `out`. CountBreak steers the
 * reading methods: its answer and the `ended` flag decide when they stop.
 */
#include "bench/bench_host.h"

namespace jwbench {

namespace {

OutputCounts* CountsOf(uintptr_t word1) { return reinterpret_cast<OutputCounts*>(word1); }

void JW_CALL CountSpecial(uint32_t, uintptr_t word1, uintptr_t) { ++CountsOf(word1)->specials; }
void JW_CALL CountValue(uint32_t, uintptr_t word1, uintptr_t) { ++CountsOf(word1)->properties; }
void JW_CALL CountTabStop(const TabStopRecord*, uintptr_t word1, uintptr_t) {
  ++CountsOf(word1)->properties;
}
void JW_CALL CountProperty(uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t word1, uintptr_t) {
  ++CountsOf(word1)->properties;
}
void JW_CALL CountSpacing(uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t word1, uintptr_t) {
  ++CountsOf(word1)->properties;
}

// A break of kind 2 is the end of the text: the host stops there. Other
// breaks get the answer the host chose.
int32_t JW_CALL CountBreak(uint32_t kind, uint32_t, uintptr_t word1, uintptr_t) {
  OutputCounts* counts = CountsOf(word1);
  ++counts->breaks;
  if (kind == kBreakEndOfText) {
    counts->ended = true;
    return kBreakAnswerStop;
  }
  // ReadToEnd sets this to 0 and ReadParagraphs to 1, so one routine serves both ways of reading.
  return counts->stopAnswer;
}

template <typename Fn>
void Register(ProcRecord* proc, uint32_t id, Fn routine) {
  VwSetSoRtn(id, reinterpret_cast<void*>(routine), proc);
}

}  // namespace

int32_t JW_CALL MemoryRead(HostFile* file, void* buffer, uint32_t size, uint32_t* count) {
  auto* f = reinterpret_cast<MemoryHostFile*>(file);
  ++f->reads;
  uint32_t n = 0;
  // A position at or past the end gives 0 bytes and still returns 0. With size 1000 and pos 900, a
  // request for 512 delivers 100.
  if (f->pos >= 0 && f->pos < f->size) {
    n = static_cast<uint32_t>(f->size - f->pos);
    if (n > size) n = size;
    std::memcpy(buffer, f->data + f->pos, n);
    f->pos += n;
  }
  f->bytesRead += n;
  *count = n;
  return 0;
}

int32_t JW_CALL MemorySeek(HostFile* file, uint32_t, int32_t offset) {
  auto* f = reinterpret_cast<MemoryHostFile*>(file);
  ++f->seeks;
  if (offset < 0) return -1;
  f->pos = offset;
  return 0;
}

void JW_CALL CountChar(uint32_t, uintptr_t word1, uintptr_t) { ++CountsOf(word1)->chars; }

bool OpenDocument::Prepare(std::span<const uint8_t> bytes) {
  // Gives up the records of an earlier document first, so one object can be opened repeatedly.
  Close();
  BindMemoryFile(&file, bytes);
  out = OutputCounts{};
  proc = VwAllocProc();
  if (proc == nullptr) return false;
  VwLocalUp(&file.ops, &local, proc);
  if (local == nullptr) return false;
  Register(proc, kOutChar, &CountChar);
  Register(proc, kOutSpecialChar, &CountSpecial);
  Register(proc, kOutCharHeight, &CountValue);
  Register(proc, kOutFont, &CountValue);
  Register(proc, kOutTabStop, &CountTabStop);
  Register(proc, kOutProperty, &CountProperty);
  Register(proc, kOutParaSpacing, &CountSpacing);
  Register(proc, kOutBreak, &CountBreak);
  VwSetUser(reinterpret_cast<uintptr_t>(&out), 0, proc);
  return true;
}

bool OpenDocument::StreamOpen() { return VwStreamOpen(local, 0, 0, nullptr, proc) == 0; }

bool OpenDocument::Section() { return VwStreamSection(nullptr, proc) == 0; }

void OpenDocument::ReadToEnd() {
  out.stopAnswer = 0;
  out.ended = false;
  while (!out.ended) VwStreamRead(local, proc);
}

void OpenDocument::ReadParagraphs(uint64_t paragraphs) {
  out.stopAnswer = 1;
  // `ended` is not cleared here: after the end of the text this reads nothing until Seek or
  // Prepare clears it.
  for (uint64_t i = 0; i < paragraphs && !out.ended; ++i) VwStreamRead(local, proc);
}

void OpenDocument::Tell(uint8_t* saveArea) {
  VwStreamTell(nullptr, proc);
  VwGetData(saveArea, proc);
}

bool OpenDocument::Seek(const uint8_t* saveArea) {
  VwSetData(saveArea, proc);
  out.ended = false;
  return VwStreamSeek(local, proc) == 0;
}

void OpenDocument::Close() {
  // The null checks let this run after a Prepare that failed halfway, and more than once.
  if (local != nullptr) {
    HostFile* returned = nullptr;
    VwLocalDown(local, &returned);
    local = nullptr;
  }
  if (proc != nullptr) {
    VwFreeProc(proc);
    proc = nullptr;
  }
}

}  // namespace jwbench
