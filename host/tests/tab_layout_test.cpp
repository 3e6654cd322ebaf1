// The font table and the tab routine of the host core.
#include "core/tab_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/font_table.h"

namespace jwhost::test {
namespace {

TEST(FontTable, NamesAndKindsMapToAFamilyAFaceAndAGenericFamily) {
  struct Case {
    const char* name;
    uint32_t kind;
    const char* family;
    const char* face;
    const char* css;
    bool fixed;
  };
  const Case cases[] = {
      {"Tms Rmn", 0x1012, "Times New Roman", "Liberation Serif", "serif", false},
      {"TMSRMN", 0, "Times New Roman", "Liberation Serif", "serif", false},
      {"Roman", 0x1012, "Times New Roman", "Liberation Serif", "serif", false},
      {"Helv", 0x1022, "Arial", "Liberation Sans", "sans-serif", false},
      {"helvetica", 0, "Arial", "Liberation Sans", "sans-serif", false},
      {"Courier", 0x1031, "Courier New", "Liberation Mono", "monospace", true},
      {"Courier New", 0, "Courier New", "Liberation Mono", "monospace", true},
      {"Line Printer", 0, "Courier New", "Liberation Mono", "monospace", true},
      // Names the table does not know keep their name; the kind byte
      // chooses the face: high nibble 2 swiss, 3 modern, low bits 1 fixed.
      {"Garamond", 0x1012, "Garamond", "Liberation Serif", "serif", false},
      {"Futura", 0x1022, "Futura", "Liberation Sans", "sans-serif", false},
      {"Typewriter", 0x1031, "Typewriter", "Liberation Mono", "monospace", true},
      {"Odd", 0x1011, "Odd", "Liberation Mono", "monospace", true},
      // An entry read past the table's end (kind byte 0xFF), and none.
      {"\xFF\xFF", 0x10FF, "\xFF\xFF", "Liberation Serif", "serif", false},
      {"", 0, "", "Liberation Serif", "serif", false},
  };
  for (const Case& c : cases) {
    FontFace f = MapFont(c.name, c.kind);
    EXPECT_EQ(f.family, c.family) << c.name;
    EXPECT_STREQ(f.face, c.face) << c.name;
    EXPECT_STREQ(f.Css(), c.css) << c.name;
    EXPECT_EQ(f.Fixed(), c.fixed) << c.name;
    EXPECT_STREQ(f.Docx(), c.fixed                           ? "modern"
                           : f.generic == FontGeneric::kSans ? "swiss"
                                                             : "roman")
        << c.name;
  }
}

ParagraphFormat WithTabs(std::vector<TabStop> tabs, int32_t left = 0) {
  ParagraphFormat f;
  f.tabs = std::move(tabs);
  f.leftIndent = left;
  f.firstIndent = left;
  return f;
}

TEST(TabRuler, ATabGoesToTheStopAfterThePen) {
  TabRuler r;
  // Unsorted stops (as documents may list them): 1 in right, 0.5 in left.
  r.Reset(WithTabs({{kTabRight, kLeaderDots, 1440}, {kTabLeft, kLeaderNone, 720}}), 720);
  struct Case {
    double x;
    double position;
    int32_t kind;
  };
  const Case cases[] = {
      {0, 36, kTabLeft},    {35.9, 36, kTabLeft},  // the first stop past the pen
      {36, 72, kTabRight},                         // a stop at the pen is passed over
      {71, 72, kTabRight},  {72, 108, kTabLeft},   // then the default stops
      {200, 216, kTabLeft}, {216, 252, kTabLeft},
  };
  for (const Case& c : cases) {
    PlacedTab t = r.Next(c.x);
    EXPECT_DOUBLE_EQ(t.position, c.position) << c.x;
    EXPECT_EQ(t.kind, c.kind) << c.x;
  }
  EXPECT_EQ(r.Next(50).leader, kLeaderDots);
  // The stops a layout engine gets: its own, then defaults past the end.
  std::vector<PlacedTab> stops = r.StopsUpTo(144);
  ASSERT_EQ(stops.size(), 5u);  // 36, 72, then 108, 144 and one past: 180
  EXPECT_DOUBLE_EQ(stops[0].position, 36);
  EXPECT_DOUBLE_EQ(stops[1].position, 72);
  EXPECT_DOUBLE_EQ(stops.back().position, 180);
  // Without a default interval a tab past the last stop stays where it is.
  r.Reset(WithTabs({{kTabLeft, kLeaderNone, 720}}), 0);
  EXPECT_DOUBLE_EQ(r.Next(40).position, 40);
  EXPECT_EQ(r.StopsUpTo(468).size(), 1u);
}

TEST(TabRuler, AlignedStopsPastTheLineEndAreTakenAtIt) {
  // Right at 7 in, center at 8 in, left at 7.5 in; the line ends at 6.5 in.
  ParagraphFormat f = WithTabs({{kTabRight, kLeaderNone, 10080},
                                {kTabCenter, kLeaderNone, 11520},
                                {kTabLeft, kLeaderNone, 10800}});
  TabRuler r;
  r.Reset(f, 720, 468);
  EXPECT_DOUBLE_EQ(r.Next(0).position, 468);
  EXPECT_EQ(r.Next(0).kind, kTabRight);
  EXPECT_DOUBLE_EQ(r.Next(468).position, 540);  // the left stop: past the end
  EXPECT_EQ(r.Next(468).kind, kTabLeft);
  // As DOCX and ODT write them.
  EXPECT_EQ(PrintedStop(f.tabs[0], 9360).position, 9360);
  EXPECT_EQ(PrintedStop(f.tabs[1], 9000).position, 9000);
  EXPECT_EQ(PrintedStop(f.tabs[2], 9360).position, 10800);
  EXPECT_EQ(PrintedStop({kTabRight, kLeaderDots, 5000}, 9360).position, 5000);
}

TEST(TabRuler, AlignedTextNeverStartsBeforeTheTab) {
  struct Case {
    int32_t kind;
    double x, width, beforePoint;
    double start;
  };
  const Case cases[] =
      {
          {kTabLeft, 10, 50, 50, 100},  {kTabRight, 10, 30, 30, 70},
          {kTabCenter, 10, 30, 30, 85}, {kTabDecimal, 10, 30, 12, 88},
          {kTabRight, 10, 95, 95, 10},  // wider than the room: at the pen
          {kTabCenter, 80, 60, 60, 80}, {kTabDecimal, 95, 30, 12, 95},
      };
  for (const Case& c : cases) {
    PlacedTab stop{100, c.kind, kLeaderNone};
    EXPECT_DOUBLE_EQ(TabRuler::Start(stop, c.x, c.width, c.beforePoint), c.start) << c.kind;
  }
}

TEST(LineModel, LinesWrapAtSpacesOnly) {
  LineModel line;
  ParagraphFormat f;
  f.leftIndent = 720;    // 36 pt
  f.firstIndent = 1440;  // the first line at 72 pt
  f.rightIndent = 1440;  // ends at 468 - 72 = 396
  line.StartParagraph(f, 468);
  EXPECT_DOUBLE_EQ(line.x(), 72);
  EXPECT_DOUBLE_EQ(line.end(), 396);
  line.Add("aaa bbb", 5, {100, 100});
  EXPECT_DOUBLE_EQ(line.x(), 277);
  // A word that passes the end starts the next line at the left indent.
  line.Add(" cccc", 5, {150});
  EXPECT_DOUBLE_EQ(line.x(), 36 + 150);
  // The rest of a word in another font stays with it, past the end.
  line.Add("dd", 5, {250});
  EXPECT_DOUBLE_EQ(line.x(), 436);
  line.NewLine();
  EXPECT_DOUBLE_EQ(line.x(), 36);
  EXPECT_TRUE(line.empty());
  // A word longer than a line stays whole on its own line.
  line.Add("x", 5, {500});
  EXPECT_DOUBLE_EQ(line.x(), 536);
}

TEST(TextMetrics, TheApproximationIsHalfAnEmAndThreeFifthsInFixedFaces) {
  auto m = MakeApproximateMetrics();
  EXPECT_DOUBLE_EQ(m->Width("abc", MapFont("Tms Rmn"), 12, false, false), 18);
  EXPECT_DOUBLE_EQ(m->Width("caf\xC3\xA9", MapFont("Courier"), 10, true, false), 24);
}

}  // namespace
}  // namespace jwhost::test
