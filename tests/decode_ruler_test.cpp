// Paragraph formats and tab stops: a ruler applied by number, and the
// explicit and default tab stops reported for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/doc_host.h"

namespace {

using jwt::ContentBuilder;
using jwt::DocumentSpec;
using jwt::RulerSpec;
using jwt::TabWord;
using jwtest::DocHost;
using jwtest::PlainSpec;

RulerSpec Ruler(uint16_t sequence) {
  RulerSpec r;
  r.sequence = sequence;
  return r;
}

// The lines from OutProperty 13 to OutProperty 23 of the first read call.
std::string FirstFormat(DocHost& doc) {
  doc.ClearLines();
  doc.Read();
  const std::string t = doc.text();
  const size_t from = t.find("OutProperty 13 ");
  const size_t to = t.find("OutProperty 23 0 0 0\n");
  if (from == std::string::npos || to == std::string::npos) return t;
  return t.substr(from, to + 21 - from);
}

// A document whose first ruler is `ruler` (numbered 2), with the given
// information words 0, 2, 4 and 6 (extent, interval, trim, extent base).
std::string FormatOf(RulerSpec ruler, std::array<uint16_t, 7> words = {0, 0, 0, 0, 0, 0, 0},
                     uint8_t version = 2) {
  DocumentSpec spec = PlainSpec(version);
  spec.info.words = words;
  ruler.sequence = 2;
  spec.rulers = {Ruler(1), ruler};
  ContentBuilder(2).Text("a").Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  if (!doc.Start()) return "start failed";
  return FirstFormat(doc);
}

const char kPlainTail[] = "OutProperty 12 1 0 0\nOutParaSpacing 2 240 0 0\nOutProperty 21 0 0 0\n";

// --- the ruler's fields -----------------------------------------------------------

TEST(ApplyRuler, AlignmentCodes) {
  const int reported[] = {1, 3, 2, 4};
  for (uint16_t code = 0; code < 4; ++code) {
    RulerSpec r;
    r.flags = static_cast<uint16_t>(0xFFFC | code);  // the other bits are not interpreted
    EXPECT_EQ("OutProperty 13 0 0 0\nOutProperty 12 " + std::to_string(reported[code]) +
                  " 0 0\nOutParaSpacing 2 240 0 0\nOutProperty 21 0 0 0\nOutProperty 23 0 0 0\n",
              FormatOf(r))
        << code;
  }
}

TEST(ApplyRuler, IndentsAndSpacing) {
  RulerSpec r;
  r.leftIndent = 100;
  r.firstLine = -20;  // absolute 80
  r.rightIndent = -30;
  r.spaceBefore = 255;
  r.spaceAfter = 1;
  r.lineSpacing = 0;
  EXPECT_EQ(
      "OutProperty 13 100 -30 80\n"
      "OutProperty 12 1 0 0\n"
      "OutParaSpacing 2 0 15300 60\n"
      "OutProperty 21 0 0 0\n"
      "OutProperty 23 0 0 0\n",
      FormatOf(r));
  // The first-line indent is added in 16 bits.
  RulerSpec wrap;
  wrap.leftIndent = 30000;
  wrap.firstLine = 10000;
  EXPECT_EQ(0u, FormatOf(wrap).rfind("OutProperty 13 30000 0 -25536\n", 0));
}

// Versions 7 and 8 have a word before the flags; version 6 has not.
TEST(ApplyRuler, LeadingWordOfVersions7And8) {
  for (const uint8_t v : {6, 7, 8}) {
    RulerSpec r;
    r.leadingWord = 0x0003;
    r.flags = 1;
    r.leftIndent = 11;
    EXPECT_EQ(
        "OutProperty 13 11 0 11\n"
        "OutProperty 12 3 0 0\n"
        "OutParaSpacing 2 240 0 0\n"
        "OutProperty 21 0 0 0\n"
        "OutProperty 23 0 0 0\n",
        FormatOf(r, {0, 0, 0, 0, 0, 0, 0}, v))
        << int(v);
  }
}

// A ruler whose data ends after the first spacing byte: the missing bytes
// read as -1, the tab count as 255, which gives no tab stops.
TEST(ApplyRuler, DataEndingEarly) {
  RulerSpec r;
  r.data = std::vector<uint8_t>{0, 0, 100, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(
      "OutProperty 13 100 0 100\n"
      "OutProperty 12 1 0 0\n"
      "OutParaSpacing 2 -120 120 -60\n"
      "OutProperty 21 0 0 0\n"
      "OutProperty 23 0 0 0\n",
      FormatOf(r));
}

// --- tab stops ------------------------------------------------------------------------

struct TabCase {
  const char* name;
  std::array<uint16_t, 7> words;  // information words 0..6
  int16_t rightIndent;
  std::vector<uint16_t> tabs;
  std::string stops;  // the OutTabStop lines
};

const TabCase kTabCases[] = {
    {"explicit_then_defaults_below_limit",
     {5000, 0, 720, 0, 0, 0, 0},
     0,
     {TabWord(0, 0, 1000)},
     "OutTabStop 1 46 0 1000\nOutTabStop 1 46 0 1440\nOutTabStop 1 46 0 2160\n"
     "OutTabStop 1 46 0 2880\nOutTabStop 1 46 0 3600\nOutTabStop 1 46 0 4320\n"},
    {"interval_0_explicit_only", {5000, 0, 0, 0, 0, 0, 0}, 0, {0x0325}, "OutTabStop 3 46 46 400\n"},
    {"no_explicit_first_default_at_interval",
     {1500, 0, 720, 0, 0, 0, 0},
     0,
     {},
     "OutTabStop 1 46 0 720\nOutTabStop 1 46 0 1440\n"},
    {"default_equal_to_limit_not_reported",
     {1440, 0, 720, 0, 0, 0, 0},
     0,
     {},
     "OutTabStop 1 46 0 720\n"},
    {"limit_from_extent_minus_base_right_and_trim",
     {4000, 0, 720, 0, 300, 0, 1000},
     -500,
     {},  // 4000 - 1000 + 500 - 300 = 3200
     "OutTabStop 1 46 0 720\nOutTabStop 1 46 0 1440\nOutTabStop 1 46 0 2160\n"
     "OutTabStop 1 46 0 2880\n"},
    {"limit_below_zero_no_defaults", {100, 0, 720, 0, 0, 0, 0}, 2000, {}, ""},
    {"duplicate_position_reported_once",
     {0, 0, 0, 0, 0, 0, 0},
     0,
     {TabWord(0, 0, 400), TabWord(1, 1, 400), TabWord(2, 2, 800)},
     "OutTabStop 1 46 0 400\nOutTabStop 2 46 95 800\n"},
    {"descending_skipped_defaults_after_last_word",
     {3000, 0, 720, 0, 0, 0, 0},
     0,
     {TabWord(0, 0, 800), TabWord(0, 0, 400)},
     "OutTabStop 1 46 0 800\nOutTabStop 1 46 0 720\nOutTabStop 1 46 0 1440\n"
     "OutTabStop 1 46 0 2160\nOutTabStop 1 46 0 2880\n"},
    {"position_0_is_reported",
     {0, 0, 0, 0, 0, 0, 0},
     0,
     {TabWord(3, 3, 0)},
     "OutTabStop 4 46 0 0\n"},
    {"kinds_and_leaders",
     {0, 0, 0, 0, 0, 0, 0},
     0,
     {TabWord(0, 0, 8), TabWord(1, 1, 16), TabWord(2, 2, 24), TabWord(3, 3, 32)},
     "OutTabStop 1 46 0 8\nOutTabStop 3 46 46 16\nOutTabStop 2 46 95 24\n"
     "OutTabStop 4 46 0 32\n"},
    {"largest_position", {0, 0, 0, 0, 0, 0, 0}, 0, {0xFFF0}, "OutTabStop 1 46 0 32760\n"},
    // The interval is unsigned: 40000 is one stop below a limit of 60000.
    {"interval_above_32767",
     {30000, 0, 40000, 0, 0, 0, 0},
     -30000,
     {},
     "OutTabStop 1 46 0 40000\n"},
};

class TabStops : public testing::TestWithParam<TabCase> {};

TEST_P(TabStops, Reported) {
  const TabCase& c = GetParam();
  RulerSpec r;
  r.rightIndent = c.rightIndent;
  r.tabs = c.tabs;
  EXPECT_EQ("OutProperty 13 0 " + std::to_string(c.rightIndent) + " 0\n" + kPlainTail + c.stops +
                "OutProperty 23 0 0 0\n",
            FormatOf(r, c.words));
}

INSTANTIATE_TEST_SUITE_P(Table, TabStops, testing::ValuesIn(kTabCases),
                         [](const testing::TestParamInfo<TabCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(TabStops, CountOf32ReadsAllAnd33None) {
  RulerSpec r;
  std::string stops;
  for (uint16_t i = 0; i < 32; ++i) {
    r.tabs.push_back(TabWord(0, 0, static_cast<uint16_t>(8 * (i + 1))));
    stops += "OutTabStop 1 46 0 " + std::to_string(8 * (i + 1)) + "\n";
  }
  EXPECT_EQ(std::string("OutProperty 13 0 0 0\n") + kPlainTail + stops + "OutProperty 23 0 0 0\n",
            FormatOf(r));
  r.tabCount = 33;
  r.tabs.push_back(TabWord(0, 0, 300));
  EXPECT_EQ(std::string("OutProperty 13 0 0 0\n") + kPlainTail + "OutProperty 23 0 0 0\n",
            FormatOf(r));
}

// --- finding the ruler --------------------------------------------------------------------

// Ruler 200 cannot be indexed; it is searched for from the fallback and
// applied like any other.
TEST(ApplyRuler, NumberAbove127FoundFromTheFallback) {
  DocumentSpec spec = PlainSpec(2);
  RulerSpec r200 = Ruler(200);
  r200.leftIndent = 200;
  spec.rulers = {Ruler(1), Ruler(2), r200};
  ContentBuilder(2).Text("a").Ruler(200).ParagraphEnd().Text("b").Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  doc.Read();
  EXPECT_EQ(200, doc.proc()->appliedRuler);
  EXPECT_EQ(0u, FirstFormat(doc).rfind("OutProperty 13 200 0 200\n", 0));
}

// A ruler that is indexed is reached by a seek to its header: no seek goes
// to a block before it (a walk from the first ruler would), and a search
// from the fallback (the last ruler) could not find it.
TEST(ApplyRuler, IndexedRulerIsReadWhereTheTableSays) {
  DocumentSpec spec = PlainSpec(2);
  std::vector<RulerSpec> rulers = {Ruler(1)};
  for (uint16_t n = 2; n <= 60; ++n) {
    RulerSpec r = Ruler(n);
    r.leftIndent = static_cast<int16_t>(n);
    r.tabs.assign(20, TabWord(0, 0, static_cast<uint16_t>(8 * n)));  // big rulers
    rulers.push_back(r);
  }
  spec.rulers = rulers;
  ContentBuilder(2).Text("a").Ruler(30).ParagraphEnd().Text("b").Fill(spec);
  jwt::DocumentWriter w(spec);
  const jwt::WrittenDocument written = w.Write();
  DocHost doc(written.bytes);
  ASSERT_TRUE(doc.Start());
  doc.file().clearCalls();
  doc.Read();
  const uint32_t r30 = written.blocks[written.rulerIndexes[29]].position;
  for (const jwt::FileCall& c : doc.file().calls()) {
    EXPECT_GE(c.offset, static_cast<int64_t>(r30))
        << (c.kind == jwt::FileCallKind::kSeek ? "seek" : "read");
  }
  EXPECT_EQ(0u, FirstFormat(doc).rfind("OutProperty 13 30 0 30\n", 0));
}

// A ruler that is neither indexed nor after the fallback: not found, the
// default format and ruler 0.
TEST(ApplyRuler, NotFoundGivesTheDefaultFormatAndRulerZero) {
  DocumentSpec spec = PlainSpec(2);
  RulerSpec r2 = Ruler(2);
  r2.leftIndent = 50;
  spec.rulers = {Ruler(1), r2, Ruler(3)};
  ContentBuilder(2).Text("a").Ruler(150).ParagraphEnd().Text("b").Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  doc.Read();
  EXPECT_EQ(0, doc.save().rulerIndex);
  EXPECT_EQ(0, doc.proc()->appliedRuler);
  EXPECT_EQ(std::string("OutProperty 13 0 0 0\n") + kPlainTail + "OutProperty 23 0 0 0\n",
            FirstFormat(doc));
}

}  // namespace
