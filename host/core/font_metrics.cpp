// The core's metrics of the table's faces (font_metrics.h).
#include "core/font_metrics.h"

#include <algorithm>
#include <vector>

namespace jwhost {

namespace {

using font_metrics::Face;
using font_metrics::Kern;

// The next character of UTF-8 text (a malformed byte is U+FFFD).
uint32_t NextChar(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80             ? 1
             : (b & 0xE0) == 0xC0 ? 2
             : (b & 0xF0) == 0xE0 ? 3
             : (b & 0xF8) == 0xF0 ? 4
                                  : 0;
  // A stray continuation byte (n is 0) or a sequence cut off by the end of the text uses up one
  // byte, so a caller's loop moves forward on bad input too.
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // 0x7F >> n keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2
  // 82 AC gives 2, then 0x82, then 0x20AC.
  uint32_t cp = n == 1 ? b : b & (0x7Fu >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is skipped; the byte that broke the sequence is read again, as it may
      // start a character itself.
      ++i;
      return 0xFFFD;
    }
    cp = cp << 6 | (c & 0x3Fu);
  }
  i += n;
  return cp;
}

// Look-ups made once for the process from the generated tables: the index
// of each ASCII character in kChars, and for each face where the pairs of
// each first character begin (kerns are sorted by first, then second).
struct Indexes {
  int16_t ascii[0x80];
  std::vector<uint32_t> pairsFrom[font_metrics::kFaceCount];  // kCharCount + 1 each

  Indexes() {
    const uint32_t* begin = font_metrics::kChars;
    const uint32_t* end = begin + font_metrics::kCharCount;
    for (uint32_t cp = 0; cp < 0x80; ++cp) {
      const uint32_t* it = std::lower_bound(begin, end, cp);
      ascii[cp] = static_cast<int16_t>(it != end && *it == cp ? it - begin : -1);
    }
    for (size_t f = 0; f < font_metrics::kFaceCount; ++f) {
      const Face& face = font_metrics::kFaces[f];
      std::vector<uint32_t>& from = pairsFrom[f];
      // One entry more than there are characters, so that KernOf can read from[first + 1] for the
      // last character too.
      from.assign(font_metrics::kCharCount + 1, 0);
      size_t k = 0;
      // k only moves forward, which relies on the kerns being sorted by first. Pairs with firsts
      // 2, 2, 5 give from[2] = 0, from[3] to from[5] = 2 and from[6] = 3: character 2 owns pairs 0
      // and 1, character 3 an empty range.
      for (size_t first = 0; first <= font_metrics::kCharCount; ++first) {
        while (k < face.kernCount && static_cast<size_t>(face.kerns[k].first) < first) ++k;
        from[first] = static_cast<uint32_t>(k);
      }
    }
  }
};

const Indexes& TheIndexes() {
  static const Indexes indexes;
  return indexes;
}

// The index of a character in kChars, or -1.
int32_t IndexOf(const Indexes& indexes, uint32_t cp) {
  if (cp < 0x80) return indexes.ascii[cp];
  const uint32_t* begin = font_metrics::kChars;
  const uint32_t* end = begin + font_metrics::kCharCount;
  const uint32_t* it = std::lower_bound(begin, end, cp);
  return it != end && *it == cp ? static_cast<int32_t>(it - begin) : -1;
}

// An index of -1, for no previous character, gives no kerning; it must be caught here, before it
// is used as a subscript.
int32_t KernOf(const Indexes& indexes, size_t faceIndex, int32_t first, int32_t second) {
  const Face& face = font_metrics::kFaces[faceIndex];
  if (face.kernCount == 0 || first < 0 || second < 0) return 0;
  const std::vector<uint32_t>& from = indexes.pairsFrom[faceIndex];
  const Kern* begin = face.kerns + from[static_cast<size_t>(first)];
  const Kern* end = face.kerns + from[static_cast<size_t>(first) + 1];
  const Kern* it =
      std::lower_bound(begin, end, second, [](const Kern& a, int32_t b) { return a.second < b; });
  return it != end && it->second == second ? it->value : 0;
}

class FontTableMetrics : public TextMetrics {
 public:
  double Width(std::string_view utf8, const FontFace& face, double size, bool bold,
               bool italic) override {
    return FaceTextWidth(utf8, face.generic, size, bold, italic);
  }
};

}  // namespace

double FaceTextWidth(std::string_view utf8, FontGeneric generic, double size, bool bold,
                     bool italic) {
  // Four faces per generic, bold adding 1 and italic 2: with sans as 1, sans bold italic is 4 + 1
  // + 2 = 7. The values of FontGeneric must therefore follow the order of kFaces.
  const size_t n = static_cast<size_t>(generic) * 4 + (bold ? 1 : 0) + (italic ? 2 : 0);
  const size_t faceIndex = std::min(n, font_metrics::kFaceCount - 1);
  const Face& face = font_metrics::kFaces[faceIndex];
  const Indexes& indexes = TheIndexes();
  // In a fixed-pitch face the width of '0' stands for the pitch. Its index is used unchecked, so
  // kChars has to contain '0'.
  const int32_t missing = face.fixed ? face.widths[IndexOf(indexes, '0')] : face.unitsPerEm / 2;
  int64_t units = 0;
  int32_t previous = -1;
  for (size_t i = 0; i < utf8.size();) {
    const int32_t index = IndexOf(indexes, NextChar(utf8, i));
    const int32_t width = index < 0 ? -1 : face.widths[index];
    if (width < 0) {
      units += missing;
      previous = -1;  // drawn in another face: no pair with it
      continue;
    }
    units += width + KernOf(indexes, faceIndex, previous, index);
    previous = index;
  }
  // The sum stays in whole font units and is scaled once, so no rounding builds up per character:
  // 1000 units at size 12 with 2048 units per em are about 5.86 points.
  return static_cast<double>(units) * size / face.unitsPerEm;
}

std::unique_ptr<TextMetrics> MakeFontTableMetrics() { return std::make_unique<FontTableMetrics>(); }

}  // namespace jwhost
