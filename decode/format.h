// Format codes and paragraph formats (internal).
#pragma once

#include <cstdint>

namespace jw {

// A 4-byte record of the code stream.
struct FormatCode {
  int16_t type;   // 0..255; kCodeDataEnded or kCodesUsedUp at the end of a block
  uint8_t value;  // text bytes that follow before the next code
  uint8_t reserved;
  uint16_t param;  // the code's 16-bit parameter
};
static_assert(sizeof(FormatCode) == 6);

inline constexpr int16_t kCodeDataEnded = -1;  // the code block's data ended
inline constexpr int16_t kCodesUsedUp = -2;    // the code block's count is used up

inline constexpr int kMaxTabs = 32;
inline constexpr int kRulerTableSize = 128;
inline constexpr uint16_t kRulerNotIndexed = 0xFFFF;

// The paragraph format in effect.
struct ParagraphFormat {
  uint8_t alignment;  // reported alignment 1..4
  uint8_t reserved;
  int16_t leftIndent;   // left indent
  int16_t firstIndent;  // first-line indent, absolute (stored relative to leftIndent)
  int16_t rightIndent;  // right indent
  int16_t lineSpacing;  // third spacing byte; reported times 120
  int16_t spaceBefore;  // first spacing byte; reported times 60
  int16_t spaceAfter;   // second spacing byte; reported times 60
  uint8_t tabCount;     // explicit tab words in use, 0..32
  uint8_t reserved2;
  uint16_t tabs[kMaxTabs];  // tab words as stored in the ruler
};
static_assert(sizeof(ParagraphFormat) == 80);

}  // namespace jw
