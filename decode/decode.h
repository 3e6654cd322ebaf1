// Document decoding operations shared by the entry points (internal).
#pragma once

#include <cstdint>

#include "jwfilter.h"

namespace jw {

// The operations behind the stream entry points (filter/entry.cpp exports
// them): open, section start, read, and saving and restoring the position.
int16_t Open(LocalRecord* local, void* fileInfo, ProcRecord* proc);
int16_t StartSection(ProcRecord* proc);
int16_t Read(LocalRecord* local, ProcRecord* proc);
int16_t SavePosition(ProcRecord* proc);
int16_t RestorePosition(LocalRecord* local, ProcRecord* proc);

// Text and code streams.
int32_t LoadTextBlock(ProcRecord* proc);
int32_t LoadCodeBlock(ProcRecord* proc);
void ReadFormatCode(ProcRecord* proc);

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
