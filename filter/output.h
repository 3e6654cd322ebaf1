// The table of host output routines (internal).
#pragma once

#include <array>
#include <cstdint>

#include "filter/proc_record.h"

extern "C" int32_t JW_CALL NoOpRoutine();

namespace jw {

inline void* NoOpAddress() { return reinterpret_cast<void*>(&NoOpRoutine); }

// Slot (0-based) that holds each id 1..114; index 0 is unused.
constexpr std::array<int16_t, kOutputSlotCount + 1> MakeSlotOfId() {
  std::array<int16_t, kOutputSlotCount + 1> slot{};
  int s = 0;
  auto place = [&](int first, int last) {
    for (int id = first; id <= last; ++id) slot[id] = static_cast<int16_t>(s++);
  };
  place(1, 30);
  place(113, 113);
  place(109, 112);
  place(31, 35);
  place(104, 104);
  place(36, 75);
  place(114, 114);
  place(76, 103);
  place(105, 108);
  return slot;
}
inline constexpr auto kSlotOfId = MakeSlotOfId();
static_assert(kSlotOfId[113] == 30 && kSlotOfId[104] == 40 && kSlotOfId[114] == 81);
static_assert(kSlotOfId[108] == kOutputSlotCount - 1);

template <typename Fn>
inline Fn Routine(const ProcRecord* proc, int id) {
  return reinterpret_cast<Fn>(proc->outputSlots[kSlotOfId[id]]);
}

void InstallDefaultRoutines(ProcRecord* proc);

// The calls the filter makes, each followed by the two host words.
inline void OutChar(ProcRecord* p, uint32_t ch) {
  Routine<OutCharFn>(p, kOutChar)(ch, p->userWord1, p->userWord2);
}
inline void OutSpecialChar(ProcRecord* p, uint32_t code) {
  Routine<OutSpecialCharFn>(p, kOutSpecialChar)(code, p->userWord1, p->userWord2);
}
inline void OutCharHeight(ProcRecord* p, int16_t height) {
  Routine<OutCharHeightFn>(p, kOutCharHeight)(static_cast<uint16_t>(height), p->userWord1,
                                              p->userWord2);
}
inline void OutTabStop(ProcRecord* p, const TabStopRecord* stop) {
  Routine<OutTabStopFn>(p, kOutTabStop)(stop, p->userWord1, p->userWord2);
}
inline int32_t OutBreak(ProcRecord* p, uint32_t kind) {
  return Routine<OutBreakFn>(p, kOutBreak)(kind, 0, p->userWord1, p->userWord2);
}
inline void OutSectionStart(ProcRecord* p) {
  Routine<OutSectionStartFn>(p, kOutSectionStart)(0, 0, 0, p->userWord1, p->userWord2);
}
inline void OutFont(ProcRecord* p, uint16_t font) {
  Routine<OutFontFn>(p, kOutFont)(font, p->userWord1, p->userWord2);
}
inline void OutParaSpacing(ProcRecord* p, int32_t a, int32_t b, int32_t c, int32_t d) {
  Routine<OutParaSpacingFn>(p, kOutParaSpacing)(static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                                                static_cast<uint32_t>(c), static_cast<uint32_t>(d),
                                                p->userWord1, p->userWord2);
}
inline void OutFontTableStart(ProcRecord* p) {
  Routine<OutFontTableStartFn>(p, kOutFontTableStart)(p->userWord1, p->userWord2);
}
inline void OutFontEntry(ProcRecord* p, uint16_t number, uint32_t kind, const char* name) {
  Routine<OutFontEntryFn>(p, kOutFontEntry)(number, kind, name, p->userWord1, p->userWord2);
}
inline void OutFontTableEnd(ProcRecord* p) {
  Routine<OutFontTableEndFn>(p, kOutFontTableEnd)(p->userWord1, p->userWord2);
}
inline void OutProperty(ProcRecord* p, uint32_t selector, int32_t a, int32_t b, int32_t c) {
  Routine<OutPropertyFn>(p, kOutProperty)(selector, static_cast<uint32_t>(a),
                                          static_cast<uint32_t>(b), static_cast<uint32_t>(c),
                                          p->userWord1, p->userWord2);
}

}  // namespace jw
