// The core's table of the faces (core/font_metrics.h) against Pango's
// measure of the faces the PDF draws: every character of the table, every
// kerning pair and words of several, in each of the twelve faces.
#include "formats/paged/text_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/font_metrics.h"

namespace jwhost::test {
namespace {

std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

struct Style {
  const char* name;
  FontGeneric generic;
  bool bold;
  bool italic;
};

std::vector<Style> Styles() {
  std::vector<Style> out;
  const std::pair<const char*, FontGeneric> families[] = {{"Times New Roman", FontGeneric::kSerif},
                                                          {"Arial", FontGeneric::kSans},
                                                          {"Courier New", FontGeneric::kMono}};
  for (const auto& [name, generic] : families) {
    for (int s = 0; s < 4; ++s) out.push_back({name, generic, (s & 1) != 0, (s & 2) != 0});
  }
  return out;
}

// Pango's widths are in its units (1/1024 pt), and at 12 pt every width of
// the table is a whole number of them: the two agree exactly.
constexpr double kSize = 12;
constexpr double kTolerance = 0.0005;

TEST(FontMetrics, TheTableIsWhatThePdfsLayoutMeasures) {
  auto pango = MakePangoMetrics();
  const std::vector<std::string> words = {
      "relative", "AVAVA", "To,",   "Wave.", "LYT",      "P.",     "Yours,", "\"quoted\"",
      "1,234.56", "Ölçü",  "naïve", "€100",  "‘single’", "—dash–", "Œuvre",  "ÿ",
  };
  for (const Style& st : Styles()) {
    const FontFace face = MapFont(st.name);
    const auto n = static_cast<size_t>(st.generic) * 4 + (st.bold ? 1 : 0) + (st.italic ? 2 : 0);
    const font_metrics::Face& table = font_metrics::kFaces[n];
    const std::string label =
        std::string(table.family) + (st.bold ? " bold" : "") + (st.italic ? " italic" : "");
    int checked = 0;
    for (size_t i = 0; i < font_metrics::kCharCount; ++i) {
      // U+05C3 (Hebrew sof pasuq) alone has no extent in Pango's layout.
      if (table.widths[i] < 0 || font_metrics::kChars[i] == 0x5C3) continue;
      // A mark (of no advance) alone is drawn on a dotted circle; after a
      // letter it adds nothing.
      const uint32_t cp = font_metrics::kChars[i];
      const bool mark = table.widths[i] == 0 && cp != 0xAD;
      std::string s = mark ? std::string("o") : std::string();
      s += Utf8(cp);
      EXPECT_NEAR(FaceTextWidth(s, st.generic, kSize, st.bold, st.italic),
                  pango->Width(s, face, kSize, st.bold, st.italic), kTolerance)
          << label << " U+" << std::hex << font_metrics::kChars[i];
      ++checked;
    }
    EXPECT_GT(checked, 600) << label;
    for (size_t k = 0; k < table.kernCount; ++k) {
      const font_metrics::Kern& kern = table.kerns[k];
      const std::string s =
          Utf8(font_metrics::kChars[kern.first]) + Utf8(font_metrics::kChars[kern.second]);
      EXPECT_NEAR(FaceTextWidth(s, st.generic, kSize, st.bold, st.italic),
                  pango->Width(s, face, kSize, st.bold, st.italic), kTolerance)
          << label << " " << s;
    }
    for (const std::string& w : words) {
      EXPECT_NEAR(FaceTextWidth(w, st.generic, kSize, st.bold, st.italic),
                  pango->Width(w, face, kSize, st.bold, st.italic), kTolerance)
          << label << " " << w;
    }
  }
}

TEST(FontMetrics, WidthsOfTheTable) {
  auto m = MakeTextMetrics();  // no provider: the table
  const FontFace serif = MapFont("Tms Rmn");
  const FontFace mono = MapFont("Courier");
  // Liberation Serif's "relative" at 12 pt; its "AV" kerned closer than A and
  // V apart; bold wider.
  EXPECT_NEAR(m->Width("relative", serif, 12, false, false), 35.98, 0.05);
  EXPECT_LT(m->Width("AV", serif, 12, false, false),
            m->Width("A", serif, 12, false, false) + m->Width("V", serif, 12, false, false) - 0.5);
  EXPECT_GT(m->Width("bold", serif, 12, true, false), m->Width("bold", serif, 12, false, false));
  // Liberation Mono: 0.6 em a character, whatever it is, kerned nowhere.
  EXPECT_NEAR(m->Width("iiii", mono, 10, false, false), 24, 0.01);
  EXPECT_NEAR(m->Width("AVAV", mono, 10, true, true), 24, 0.01);
  // Characters the faces lack are half an em (mono: its pitch); bytes that
  // are no UTF-8 count as one character each; nothing is nothing.
  EXPECT_NEAR(m->Width("\u4e00", serif, 10, false, false), 5, 0.01);
  EXPECT_NEAR(m->Width("\u4e00", mono, 10, false, false), 6, 0.01);
  EXPECT_NEAR(m->Width("\xff\xfe", mono, 10, false, false), 12, 0.01);
  EXPECT_NEAR(m->Width("\xe2\x82", mono, 10, false, false), 12, 0.01);
  EXPECT_EQ(m->Width("", serif, 10, false, false), 0);
  // The soft hyphen is drawn only at a break.
  EXPECT_EQ(m->Width("\u00ad", serif, 10, false, false), 0);
}

}  // namespace
}  // namespace jwhost::test
