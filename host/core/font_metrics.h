// The core's own metrics of the font table's faces (Liberation Serif, Sans
// and Mono, each regular, bold, italic and bold italic): the advance widths
// of the characters documents bring and the faces' pair kerning, as the
// shapers of the PDF and of browsers apply them. Generated from the fonts
// by scripts/gen_font_metrics.py (font_metrics_data.cpp), so that every
// host, the WebAssembly one without fonts included, measures text alike.
#ifndef JWHOST_FONT_METRICS_H
#define JWHOST_FONT_METRICS_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/tab_layout.h"

namespace jwhost {

namespace font_metrics {

struct Kern {
  uint16_t first;  // indices into kChars
  uint16_t second;
  int16_t value;  // font units, added to the first's advance
};

struct Face {
  const char* family;  // the face: "Liberation Serif"
  int32_t unitsPerEm;
  bool fixed;
  const int16_t* widths;  // per character of kChars; -1 where the face has no glyph
  const Kern* kerns;      // sorted by (first, second)
  size_t kernCount;
};

// Faces in the order serif, sans, mono; in each regular, bold, italic, bold
// italic.
constexpr size_t kFaceCount = 12;
extern const size_t kCharCount;
extern const uint32_t kChars[];  // sorted
extern const Face kFaces[kFaceCount];

}  // namespace font_metrics

// The width of text in a face of the table, points: its characters'
// advances and pairs' kerning; a character the face has no glyph for is
// half an em wide (the face's pitch in a fixed-pitch face).
double FaceTextWidth(std::string_view utf8, FontGeneric generic, double size, bool bold,
                     bool italic);

// The metrics of the table: the core's default (MakeTextMetrics).
std::unique_ptr<TextMetrics> MakeFontTableMetrics();

}  // namespace jwhost

#endif  // JWHOST_FONT_METRICS_H
