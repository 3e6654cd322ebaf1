// Generated documents for property tests: text with long runs that cross the
// 512-byte buffers, several text and code blocks, ruler changes, attributes,
// fonts, heights, special characters and breaks, all from a seed.
//
// They avoid the two things that a saved position does not hold: no ruler 0
// block (the default format and ruler 0 both show as applied ruler 0), and no
// text byte 5 that is not directly preceded by its field code.
#ifndef JW_TESTS_SUPPORT_GENERATED_DOC_H
#define JW_TESTS_SUPPORT_GENERATED_DOC_H

#include <cstdint>
#include <string>
#include <vector>

#include "jwwriter/document.h"

namespace jwtest {

class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint32_t state_;
};

inline jwt::DocumentSpec GeneratedSpec(uint8_t version, uint32_t seed) {
  Lcg rnd(seed);
  jwt::DocumentSpec spec;
  spec.header.version = version;
  spec.header.defaultFont = 2;
  spec.info.words = {12240, 0, 720, 0, 0, 0, 2880};
  if (version != 0) {
    spec.fontTable.fonts = {jwt::FontSpec(1, "Serif"), jwt::FontSpec(2, "Sans"),
                            jwt::FontSpec(3, "Mono")};
  }
  spec.rulers = {jwt::RulerSpec{}};
  for (uint16_t n = 2; n <= 5; ++n) {
    jwt::RulerSpec r;
    r.sequence = n;
    r.leadingWord = 0x5555;
    r.flags = static_cast<uint16_t>(rnd.Below(4));
    r.leftIndent = static_cast<int16_t>(rnd.Below(4) * 360);
    r.firstLine = static_cast<int16_t>(static_cast<int>(rnd.Below(3)) * 180 - 180);
    r.rightIndent = static_cast<int16_t>(rnd.Below(3) * 720);
    r.spaceBefore = static_cast<uint8_t>(rnd.Below(3));
    r.spaceAfter = static_cast<uint8_t>(rnd.Below(3));
    r.lineSpacing = static_cast<uint8_t>(2 + rnd.Below(3));
    const uint32_t tabs = rnd.Below(4);
    for (uint32_t t = 0; t < tabs; ++t) {
      r.tabs.push_back(jwt::TabWord(static_cast<uint8_t>(rnd.Below(4)),
                                    static_cast<uint8_t>(rnd.Below(4)),
                                    static_cast<uint16_t>(400 + 800 * t + 8 * rnd.Below(40))));
    }
    spec.rulers.push_back(r);
  }

  jwt::ContentBuilder b(static_cast<uint16_t>(2 + rnd.Below(4)));
  size_t text = 0;
  while (text < 5000) {
    switch (rnd.Below(12)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        std::string s;
        const uint32_t n = 1 + rnd.Below(90);
        for (uint32_t i = 0; i < n; ++i) s += static_cast<char>('a' + rnd.Below(26));
        b.Text(s);
        text += n;
        if (rnd.Below(2) == 0) {
          b.ParagraphEnd();
          text += 1;
        }
        break;
      }
      case 4: {
        // A long run: coded as one run element that a 512-byte buffer cuts.
        const uint32_t n = 200 + rnd.Below(700);
        b.Text(std::string(n, static_cast<char>('A' + rnd.Below(26))));
        text += n;
        break;
      }
      case 5:
        b.Attr(static_cast<int>(std::vector<int>{2, 3, 4, 12, 11, 10}[rnd.Below(6)]),
               rnd.Below(2) == 0);
        break;
      case 6:
        b.Ruler(static_cast<uint16_t>(2 + rnd.Below(4)));
        break;
      case 7:
        if (rnd.Below(2) == 0) {
          b.Font(static_cast<uint16_t>(rnd.Below(3)));
        } else {
          b.Height(static_cast<uint16_t>(40 + 10 * rnd.Below(10)));
        }
        break;
      case 8: {
        const int special = std::vector<int>{1, 3, 4, 6, 7, 8, 9, 10}[rnd.Below(8)];
        b.Special(special);
        // A code right after the field's byte 5, so that a long text after
        // it cannot put a length code between the field code and its byte.
        if (special >= 8) b.Code(40);
        text += 1;
        break;
      }
      case 9:
        if (rnd.Below(3) == 0) b.Break();
        break;
      default:
        b.ParagraphEnd();
        text += 1;
        break;
    }
  }
  b.Text("end");
  const size_t textBlock = 300 + rnd.Below(1200);
  const size_t codeBlock = 3 + rnd.Below(20);
  b.Fill(spec, jwt::SplitSizes{{textBlock, textBlock / 2 + 1}, {codeBlock, codeBlock + 5}});
  return spec;
}

}  // namespace jwtest

#endif  // JW_TESTS_SUPPORT_GENERATED_DOC_H
