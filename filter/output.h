// The table of host output routines (internal).
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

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

// Calls the routine registered for an id with the arguments given and the
// two host words after them. On WebAssembly a call through a pointer of
// another routine type traps, so there the no-op routine cannot stand for
// routines of other argument lists: a call to a slot that holds it is
// skipped instead, with the no-op routine's result, which is the same
// effect.
template <typename Fn, typename... Args>
inline auto CallRoutine(const ProcRecord* proc, int id, Args... args) {
  void* slot = proc->outputSlots[kSlotOfId[id]];
#if defined(__wasm__)
  using Result = decltype(reinterpret_cast<Fn>(slot)(args..., proc->userWord1, proc->userWord2));
  if (slot == NoOpAddress()) {
    if constexpr (std::is_void_v<Result>) {
      return;
    } else {
      return Result{1};
    }
  }
#endif
  return reinterpret_cast<Fn>(slot)(args..., proc->userWord1, proc->userWord2);
}

void InstallDefaultRoutines(ProcRecord* proc);

// The calls the filter makes.
inline void OutChar(ProcRecord* p, uint32_t ch) { CallRoutine<OutCharFn>(p, kOutChar, ch); }
inline void OutSpecialChar(ProcRecord* p, uint32_t code) {
  CallRoutine<OutSpecialCharFn>(p, kOutSpecialChar, code);
}
inline void OutCharHeight(ProcRecord* p, int16_t height) {
  CallRoutine<OutCharHeightFn>(p, kOutCharHeight, uint32_t{static_cast<uint16_t>(height)});
}
inline void OutTabStop(ProcRecord* p, const TabStopRecord* stop) {
  CallRoutine<OutTabStopFn>(p, kOutTabStop, stop);
}
inline int32_t OutBreak(ProcRecord* p, uint32_t kind) {
  return CallRoutine<OutBreakFn>(p, kOutBreak, kind, uint32_t{0});
}
inline void OutSectionStart(ProcRecord* p) {
  CallRoutine<OutSectionStartFn>(p, kOutSectionStart, uint32_t{0}, uint32_t{0}, uint32_t{0});
}
inline void OutFont(ProcRecord* p, uint16_t font) {
  CallRoutine<OutFontFn>(p, kOutFont, uint32_t{font});
}
inline void OutParaSpacing(ProcRecord* p, int32_t a, int32_t b, int32_t c, int32_t d) {
  CallRoutine<OutParaSpacingFn>(p, kOutParaSpacing, static_cast<uint32_t>(a),
                                static_cast<uint32_t>(b), static_cast<uint32_t>(c),
                                static_cast<uint32_t>(d));
}
inline void OutFontTableStart(ProcRecord* p) {
  CallRoutine<OutFontTableStartFn>(p, kOutFontTableStart);
}
inline void OutFontEntry(ProcRecord* p, uint16_t number, uint32_t kind, const char* name) {
  CallRoutine<OutFontEntryFn>(p, kOutFontEntry, uint32_t{number}, kind, name);
}
inline void OutFontTableEnd(ProcRecord* p) { CallRoutine<OutFontTableEndFn>(p, kOutFontTableEnd); }
inline void OutProperty(ProcRecord* p, uint32_t selector, int32_t a, int32_t b, int32_t c) {
  CallRoutine<OutPropertyFn>(p, kOutProperty, selector, static_cast<uint32_t>(a),
                             static_cast<uint32_t>(b), static_cast<uint32_t>(c));
}

}  // namespace jw
