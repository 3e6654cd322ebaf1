// The reader: format codes and text bytes turned into output calls, breaks,
// and the ends of the two streams.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/doc_host.h"

namespace {

using jwt::ContentBuilder;
using jwt::DocumentSpec;
using jwt::SplitSizes;
using jwtest::DefaultCallHead;
using jwtest::DocHost;
using jwtest::PlainSpec;

std::string Repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

// --- one read call per row ----------------------------------------------------------

struct ReaderCase {
  const char* name;
  std::function<void(ContentBuilder&)> content;  // after the opening codes (ruler 2)
  std::string body;  // the lines of the first read call after the call head
};

const uint8_t kFive[] = {5};

const ReaderCase kReaderCases[] = {
    {"length_code_carries_300",
     [](ContentBuilder& b) {
       b.RawCode(0, 170, 300).Text(std::string(300, 'a')).Special(1).ParagraphEnd();
     },
     Repeat("OutChar 97\n", 300) + "OutSpecialChar 1\nOutBreak 1 0\n"},
    {"type_0_without_170_reads_the_next_code_at_once",
     [](ContentBuilder& b) { b.RawCode(0, 12, 0).Special(1).Text("z").ParagraphEnd(); },
     "OutSpecialChar 1\nOutChar 122\nOutBreak 1 0\n"},
    {"line_break_code_then_five_bytes",
     [](ContentBuilder& b) { b.RawCode(23, 5, 0).Text("abcde").Special(4).ParagraphEnd(); },
     "OutSpecialChar 3\nOutChar 97\nOutChar 98\nOutChar 99\nOutChar 100\nOutChar 101\n"
     "OutSpecialChar 4\nOutBreak 1 0\n"},
    {"carriage_return_ends_the_paragraph",
     [](ContentBuilder& b) { b.Text("ab").ParagraphEnd().Text("c"); },
     "OutChar 97\nOutChar 98\nOutBreak 1 0\n"},
    {"underline_param_2_is_on_3_is_off",
     [](ContentBuilder& b) { b.Code(36, 2).Text("a").Code(36, 3).Text("b").ParagraphEnd(); },
     "OutProperty 8 4 1 0\nOutChar 97\nOutProperty 8 4 0 0\nOutChar 98\nOutBreak 1 0\n"},
    {"italic_and_strike_other_params_are_off",
     [](ContentBuilder& b) {
       b.Code(35, 1).Code(35, 7).Code(39, 1).Code(39, 0).Text("a").ParagraphEnd();
     },
     "OutProperty 8 3 1 0\nOutProperty 8 3 0 0\nOutProperty 8 12 1 0\nOutProperty 8 12 0 0\n"
     "OutChar 97\nOutBreak 1 0\n"},
    {"bold_on_twice_is_reported_twice",
     [](ContentBuilder& b) { b.Code(34, 1).Code(34, 1).Text("a").ParagraphEnd(); },
     "OutProperty 8 2 1 0\nOutProperty 8 2 1 0\nOutChar 97\nOutBreak 1 0\n"},
    {"position_off_with_neither_bit_reports_nothing",
     [](ContentBuilder& b) { b.Code(41, 0).Code(41, 5).Text("a").ParagraphEnd(); },
     "OutChar 97\nOutBreak 1 0\n"},
    {"subscript_by_FFFF_then_superscript",
     [](ContentBuilder& b) { b.Code(41, 0xFFFF).Text("a").Code(41, 1).Text("b").ParagraphEnd(); },
     "OutProperty 8 10 1 0\nOutChar 97\nOutProperty 8 10 0 0\nOutProperty 8 11 1 0\n"
     "OutChar 98\nOutBreak 1 0\n"},
    {"height_param_below_5_is_24_and_9_is_1",
     [](ContentBuilder& b) { b.Height(0).Height(9).Height(5).Text("a").ParagraphEnd(); },
     "OutCharHeight 24\nOutCharHeight 1\nOutCharHeight 1\nOutChar 97\nOutBreak 1 0\n"},
    {"font_numbers_are_passed_as_they_are",
     [](ContentBuilder& b) { b.Font(0).Font(65535).Text("a").ParagraphEnd(); },
     "OutFont 0\nOutFont 65535\nOutChar 97\nOutBreak 1 0\n"},
    {"byte_5_after_a_ruler_code_gives_nothing",
     [](ContentBuilder& b) { b.Bytes(kFive).Text("a").ParagraphEnd(); },
     "OutChar 97\nOutBreak 1 0\n"},
    {"byte_5_judged_by_the_last_code_not_the_nearest_field",
     [](ContentBuilder& b) {
       b.Code(48, 7).Text("a").Bytes(kFive).Code(40).Bytes(kFive).ParagraphEnd();
     },
     "OutChar 97\nOutSpecialChar 9\nOutBreak 1 0\n"},
    {"control_bytes_give_nothing",
     [](ContentBuilder& b) {
       const uint8_t controls[] = {0, 1, 4, 6, 9, 10, 11, 12, 14, 27, 31, 32, 127, 128, 255};
       b.Bytes(controls).ParagraphEnd();
     },
     "OutChar 32\nOutChar 127\nOutChar 128\nOutChar 255\nOutBreak 1 0\n"},
    {"every_type_without_an_effect",
     [](ContentBuilder& b) {
       for (int t :
            {1, 2, 13, 17, 18, 19, 20, 21, 24, 25, 27, 33, 40, 43, 47, 49, 63, 128, 150, 191}) {
         b.Code(static_cast<uint8_t>(t), 1);
       }
       b.Text("a").ParagraphEnd();
     },
     "OutChar 97\nOutBreak 1 0\n"},
    {"break_code_15_then_printable", [](ContentBuilder& b) { b.Text("a").Code(15).Text("bc"); },
     "OutChar 97\nOutChar 98\nOutBreak 1 0\n"},
};

class ReaderCases : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCases, FirstCall) {
  DocumentSpec spec = PlainSpec(2);
  jwt::RulerSpec r2;
  r2.sequence = 2;
  spec.rulers = {jwt::RulerSpec{}, r2};
  ContentBuilder b(2);
  GetParam().content(b);
  b.Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  doc.Read();
  EXPECT_EQ("", jwhost::TraceDiff(DefaultCallHead() + GetParam().body + "> VwStreamRead 0\n",
                                  doc.text()));
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderCases, testing::ValuesIn(kReaderCases),
                         [](const testing::TestParamInfo<ReaderCase>& param) {
                           return std::string(param.param.name);
                         });

// --- the state reported at the start of every call -------------------------------------

TEST(Reader, EveryCallStartsWithTheWholeCharacterState) {
  DocumentSpec spec = PlainSpec(2);
  ContentBuilder(1)
      .Attr(11, true)
      .Attr(2, true)
      .Attr(12, true)
      .Height(60)
      .Font(9)
      .Text("a")
      .ParagraphEnd()
      .Text("b")
      .Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  doc.Read();
  doc.ClearLines();
  doc.Read();
  EXPECT_EQ(
      "OutCharHeight 12\n"
      "OutFont 9\n"
      "OutProperty 8 2 1 0\n"
      "OutProperty 8 12 1 0\n"
      "OutProperty 8 11 1 0\n"
      "OutProperty 13 0 0 0\n"
      "OutProperty 12 1 0 0\n"
      "OutParaSpacing 2 240 0 0\n"
      "OutProperty 21 0 0 0\n"
      "OutProperty 23 0 0 0\n"
      "OutChar 98\n"
      "OutBreak 2 0\n"
      "> VwStreamRead 0\n",
      doc.text());
}

// Only the low 16 bits of the break answer count: low half 1 ends the
// call, 0 and 2 let it go on.
TEST(Reader, BreakAnswerCountsByItsLow16Bits) {
  struct Row {
    int32_t answer;
    bool ends;
  };
  for (const Row row : {Row{1, true}, Row{0x10001, true}, Row{0, false}, Row{2, false},
                        Row{0x10000, false}, Row{-1, false}}) {
    SCOPED_TRACE(row.answer);
    DocumentSpec spec = PlainSpec(2);
    ContentBuilder(1).Text("a").ParagraphEnd().Text("b").Fill(spec);
    jwhost::TraceOptions options;
    options.breakAnswer = [&](uint32_t kind, uint32_t, int) {
      return kind == kBreakEndOfText ? 1 : row.answer;
    };
    DocHost doc(jwt::WriteDocument(spec), options);
    ASSERT_TRUE(doc.Start());
    doc.Read();
    const std::string first = DefaultCallHead() + "OutChar 97\nOutBreak 1 0\n";
    EXPECT_EQ(row.ends ? first + "> VwStreamRead 0\n"
                       : first + "OutChar 98\nOutBreak 2 0\n> VwStreamRead 0\n",
              doc.text());
  }
}

// After the code stream has ended, paragraph ends are breaks of kind 2 for
// the rest of that call and of kind 1 in later calls.
TEST(Reader, BreakKindAfterTheCodesEnded) {
  DocumentSpec spec = PlainSpec(2);
  ContentBuilder(1).Text("a").RawCode(40, 0, 0).Text("b\rc\rd").Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  std::string trace;
  for (int i = 0; i < 4; ++i) {
    doc.ClearLines();
    doc.Read();
    trace += doc.text();
  }
  const std::string head = DefaultCallHead();
  EXPECT_EQ(head + "OutChar 97\nOutChar 98\nOutBreak 2 0\n> VwStreamRead 0\n" +  //
                head + "OutBreak 1 0\n> VwStreamRead 0\n" +                      //
                head + "OutChar 99\nOutBreak 1 0\n> VwStreamRead 0\n" +          //
                head + "OutChar 100\nOutBreak 2 0\n> VwStreamRead 0\n",
            trace);
}

// --- the end of the text ---------------------------------------------------------------

// After the end of the text every further pass asks for the next text block
// again; the index stays at the count, so a host that answers 0 for ever
// never drives it past the largest int16 into negative entries.
TEST(Reader, TextBlockIndexStaysAtTheCountAfterTheEnd) {
  DocumentSpec spec = PlainSpec(2);
  ContentBuilder(1).Text("abcdef").Fill(spec, SplitSizes{{2}, {}});
  jwhost::TraceOptions options;
  const int kBreaks = 33000;
  options.breakAnswer = [](uint32_t, uint32_t, int n) { return n < kBreaks ? 0 : 1; };
  DocHost doc(jwt::WriteDocument(spec), options);
  ASSERT_TRUE(doc.Start());
  doc.Read();
  EXPECT_EQ(DefaultCallHead() +
                "OutChar 97\nOutChar 98\nOutChar 99\nOutChar 100\nOutChar 101\nOutChar 102\n" +
                Repeat("OutBreak 2 0\n", kBreaks) + "> VwStreamRead 0\n",
            doc.text());
  const jwtest::SaveBytes saved = doc.Save();
  EXPECT_EQ(3, jwtest::SavedInt16(saved, jwtest::kSavedTextBlockIndex));
}

// A text block that cannot be loaded ends the text; reading on tries the
// following entry, and the index still ends at the count.
TEST(Reader, MissingMiddleBlockThenTheNextEntry) {
  DocumentSpec spec = PlainSpec(2);
  ContentBuilder(1).Text("abcdef").Fill(spec, SplitSizes{{2}, {}});
  spec.text[1].inChain = false;
  jwhost::TraceOptions options;
  options.breakEvery = 4;
  DocHost doc(jwt::WriteDocument(spec), options);
  ASSERT_TRUE(doc.Start());
  doc.Read();
  EXPECT_EQ(DefaultCallHead() +
                "OutChar 97\nOutChar 98\nOutBreak 2 0\nOutChar 101\nOutChar 102\n"
                "OutBreak 2 0\nOutBreak 2 0\nOutBreak 2 0\n> VwStreamRead 0\n",
            doc.text());
  EXPECT_EQ(3, doc.save().textBlockIndex);
}

// charsToCode counts down below -1 for every text byte after the code
// stream has ended; near the lowest int32 it stops there instead of
// overflowing into a positive count.
TEST(Reader, CharsToCodeStopsAtInt32Min) {
  DocumentSpec spec = PlainSpec(2);
  ContentBuilder(1).Text("a").RawCode(40, 0, 0).Text("bcdefg").Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  doc.Read();  // a; the codes end; b; the end-of-text break answered 1
  EXPECT_EQ(DefaultCallHead() + "OutChar 97\nOutChar 98\nOutBreak 2 0\n> VwStreamRead 0\n",
            doc.text());
  jwtest::SaveBytes mid = doc.Save();
  ASSERT_EQ(-2, jwtest::SavedInt32(mid, jwtest::kSavedCharsToCode));
  jwtest::SetSavedInt32(mid, jwtest::kSavedCharsToCode, INT32_MIN + 2);
  ASSERT_EQ(0, doc.Restore(mid));
  jwhost::TraceOptions options;
  options.breakEvery = 2;
  doc.host().SetOptions(options);
  doc.ClearLines();
  doc.Read();
  EXPECT_EQ(DefaultCallHead() +
                "OutChar 99\nOutChar 100\nOutChar 101\nOutChar 102\nOutChar 103\n"
                "OutBreak 2 0\nOutBreak 2 0\n> VwStreamRead 0\n",
            doc.text());
  EXPECT_EQ(INT32_MIN, doc.save().charsToCode);
}

}  // namespace
