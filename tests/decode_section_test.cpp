// Section start: the font table, the stream directory, the first blocks of
// both streams and the three opening format codes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/doc_host.h"

namespace {

using jwt::CodeBlockSpec;
using jwt::CodeRecord;
using jwt::ContentBuilder;
using jwt::DocumentSpec;
using jwt::TextBlockSpec;
using jwtest::DocHost;
using jwtest::PlainSpec;

// --- a missing font table ------------------------------------------------------

// Without a font table block the section start reports no font table and
// still goes on to the directory, the streams, the opening codes and the
// first ruler, with their results.
TEST(SectionStart, MissingFontTableStillStartsTheStreams) {
  DocumentSpec spec = PlainSpec(2);
  spec.fontTable.present = false;
  jwt::RulerSpec r2;
  r2.sequence = 2;
  r2.leftIndent = 40;
  spec.rulers = {jwt::RulerSpec{}, r2};
  ContentBuilder(2).Text("hi").Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_EQ(0, doc.Open());
  doc.ClearLines();
  EXPECT_EQ(0, doc.Section());
  EXPECT_EQ("OutSectionStart 0 0 0\n> VwStreamSection 0\n", doc.text());
  EXPECT_EQ(2, doc.proc()->appliedRuler);
  EXPECT_EQ(1, doc.proc()->textBlockCount);
  EXPECT_EQ(
      "OutCharHeight 24\n"
      "OutFont 0\n"
      "OutProperty 13 40 0 40\n"
      "OutProperty 12 1 0 0\n"
      "OutParaSpacing 2 240 0 0\n"
      "OutProperty 21 0 0 0\n"
      "OutProperty 23 0 0 0\n"
      "OutChar 104\n"
      "OutChar 105\n"
      "OutBreak 2 0\n"
      "> VwStreamRead 0\n",
      doc.ReadToEnd());
}

// The later steps keep their own results when the font table is missing.
TEST(SectionStart, MissingFontTableAndDirectoryFails) {
  DocumentSpec spec = PlainSpec(2);
  spec.fontTable.present = false;
  spec.directory.present = false;
  ContentBuilder(1).Text("hi").Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_EQ(0, doc.Open());
  doc.ClearLines();
  EXPECT_EQ(-1, doc.Section());
  EXPECT_EQ("OutSectionStart 0 0 0\n> VwStreamSection -1\n", doc.text());
  EXPECT_EQ(-1, doc.proc()->streamDirPos);
}

TEST(SectionStart, MissingFontTableWithBadOpeningCodeFails) {
  DocumentSpec spec = PlainSpec(2);
  spec.fontTable.present = false;
  spec.text = {TextBlockSpec{}};
  spec.text[0].data = {'x'};
  spec.codes = {CodeBlockSpec{}};
  spec.codes[0].codes = {{0, 169, 0}, {21, 0, 0}, {0x41, 1, 1}};
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_EQ(0, doc.Open());
  EXPECT_EQ(-1, doc.Section());
}

// --- failures and the opening codes ----------------------------------------------

struct SectionCase {
  const char* name;
  std::function<void(DocumentSpec&)> edit;  // applied to a good document
  int16_t result;
};

// The good document: one text block "abc", one code block with the three
// opening codes 0/170/0, 21/0/5, 0x41/3/2, and rulers 1 and 2.
DocumentSpec GoodSectionSpec() {
  DocumentSpec spec = PlainSpec(3);
  jwt::RulerSpec r2;
  r2.sequence = 2;
  spec.rulers = {jwt::RulerSpec{}, r2};
  spec.text = {TextBlockSpec{}};
  spec.text[0].data = {'a', 'b', 'c'};
  spec.codes = {CodeBlockSpec{}};
  spec.codes[0].codes = {{0, 170, 0}, {21, 0, 5}, {0x41, 3, 2}};
  return spec;
}

void SetCodes(DocumentSpec& s, std::vector<CodeRecord> codes) { s.codes[0].codes = codes; }

const SectionCase kSectionCases[] = {
    {"good", [](DocumentSpec&) {}, 0},
    {"third_type_0xC1", [](DocumentSpec& s) { s.codes[0].codes[2].type = 0xC1; }, 0},
    {"third_type_0x7F", [](DocumentSpec& s) { s.codes[0].codes[2].type = 0x7F; }, 0},
    {"third_type_0x30_no_ruler_bit", [](DocumentSpec& s) { s.codes[0].codes[2].type = 0x30; }, -1},
    {"third_type_0x80", [](DocumentSpec& s) { s.codes[0].codes[2].type = 0x80; }, -1},
    {"first_param_1", [](DocumentSpec& s) { s.codes[0].codes[0].param = 1; }, -1},
    {"first_value_169", [](DocumentSpec& s) { s.codes[0].codes[0].value = 169; }, -1},
    {"first_type_1", [](DocumentSpec& s) { s.codes[0].codes[0].type = 1; }, -1},
    {"second_value_1", [](DocumentSpec& s) { s.codes[0].codes[1].value = 1; }, -1},
    {"second_type_20", [](DocumentSpec& s) { s.codes[0].codes[1].type = 20; }, -1},
    {"second_param_any", [](DocumentSpec& s) { s.codes[0].codes[1].param = 0xFFFF; }, 0},
    // The count of codes is used up before the third (-2).
    {"code_count_two", [](DocumentSpec& s) { s.codes[0].count = 2; }, -1},
    // The block's data ends before the third (-1).
    {"code_data_two_records",
     [](DocumentSpec& s) {
       SetCodes(s, {{0, 170, 0}, {21, 0, 5}});
       s.codes[0].count = 3;
     },
     -1},
    {"text_count_0", [](DocumentSpec& s) { s.directory.textBlockCount = 0; }, -1},
    {"text_count_minus_1", [](DocumentSpec& s) { s.directory.textBlockCount = -1; }, -1},
    {"code_count_0", [](DocumentSpec& s) { s.directory.codeBlockCount = 0; }, -1},
    {"code_count_minus_1", [](DocumentSpec& s) { s.directory.codeBlockCount = -1; }, -1},
    {"text_block_missing", [](DocumentSpec& s) { s.text[0].inChain = false; }, -1},
    {"code_block_missing", [](DocumentSpec& s) { s.codes[0].inChain = false; }, -1},
    {"directory_missing", [](DocumentSpec& s) { s.directory.present = false; }, -1},
    {"directory_of_another_type", [](DocumentSpec& s) { s.directory.tweak.type = 0x999; }, -1},
};

class SectionCases : public testing::TestWithParam<SectionCase> {};

TEST_P(SectionCases, Result) {
  DocumentSpec spec = GoodSectionSpec();
  GetParam().edit(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_EQ(0, doc.Open());
  doc.ClearLines();
  const int16_t result = doc.Section();
  EXPECT_EQ(GetParam().result, result);
  // The font table is reported before any of these checks.
  EXPECT_EQ(
      "OutSectionStart 0 0 0\n"
      "OutFontTableStart\n"
      "OutFontEntry 0 4096 \"F\"\n"
      "OutFontTableEnd\n"
      "> VwStreamSection " +
          std::to_string(result) + "\n",
      doc.text());
}

INSTANTIATE_TEST_SUITE_P(Table, SectionCases, testing::ValuesIn(kSectionCases),
                         [](const testing::TestParamInfo<SectionCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(SectionStart, LeavesTheStateTheThirdCodeGives) {
  DocumentSpec spec = GoodSectionSpec();
  spec.codes[0].codes[2] = {0x41, 12, 2};
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  const jw::SaveArea& s = doc.save();
  EXPECT_EQ(12, s.charsToCode);
  EXPECT_EQ(2, s.rulerIndex);
  EXPECT_EQ(2, doc.proc()->appliedRuler);
  EXPECT_EQ(0, s.textBlockIndex);
  EXPECT_EQ(0, s.codeBlockIndex);
  EXPECT_EQ(0, s.codesLeft);
  EXPECT_EQ(24, s.charHeight);
}

TEST(SectionStart, FirstRulerNotFoundLeavesDefaultsAndRulerZero) {
  DocumentSpec spec = GoodSectionSpec();
  spec.codes[0].codes[2] = {0x41, 3, 7};
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  EXPECT_EQ(0, doc.save().rulerIndex);
  EXPECT_EQ(0, doc.proc()->appliedRuler);
}

// A second section start does everything again from the beginning; the
// character state read so far stays.
TEST(SectionStart, SecondCallStartsOverAndKeepsTheCharacterState) {
  DocumentSpec spec = PlainSpec(2);
  ContentBuilder(1).Attr(2, true).Text("ab").Font(4).ParagraphEnd().Text("c").Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  doc.Read();
  doc.ClearLines();
  EXPECT_EQ(0, doc.Section());
  EXPECT_EQ(
      "OutSectionStart 0 0 0\n"
      "OutFontTableStart\n"
      "OutFontEntry 0 4096 \"F\"\n"
      "OutFontTableEnd\n"
      "> VwStreamSection 0\n",
      doc.text());
  doc.ClearLines();
  doc.Read();
  EXPECT_EQ(
      "OutCharHeight 24\n"
      "OutFont 4\n"
      "OutProperty 8 2 1 0\n"
      "OutProperty 13 0 0 0\n"
      "OutProperty 12 1 0 0\n"
      "OutParaSpacing 2 240 0 0\n"
      "OutProperty 21 0 0 0\n"
      "OutProperty 23 0 0 0\n"
      "OutProperty 8 2 1 0\n"
      "OutChar 97\n"
      "OutChar 98\n"
      "OutFont 4\n"
      "OutBreak 1 0\n"
      "> VwStreamRead 0\n",
      doc.text());
}

// --- the font table ----------------------------------------------------------------

TEST(FontTable, CountZeroReportsStartAndEndOnly) {
  DocumentSpec spec = PlainSpec(2);
  spec.header.fontCount = 0;
  ContentBuilder(1).Text("x").Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_EQ(0, doc.Open());
  doc.ClearLines();
  ASSERT_EQ(0, doc.Section());
  EXPECT_EQ(
      "OutSectionStart 0 0 0\n"
      "OutFontTableStart\n"
      "OutFontTableEnd\n"
      "> VwStreamSection 0\n",
      doc.text());
}

// An entry beyond the block's data reads as 0xFF bytes: kind 0x10FF and a
// name of thirty 0xFF bytes.
TEST(FontTable, EntryBeyondTheDataReadsAsFFBytes) {
  DocumentSpec spec = PlainSpec(2);
  spec.fontTable.fonts = {jwt::FontSpec(7, "Sans")};
  spec.header.fontCount = 2;
  ContentBuilder(1).Text("x").Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_EQ(0, doc.Open());
  doc.ClearLines();
  ASSERT_EQ(0, doc.Section());
  std::string ff;
  for (int i = 0; i < 30; ++i) ff += "\\xff";
  EXPECT_EQ(
      "OutSectionStart 0 0 0\n"
      "OutFontTableStart\n"
      "OutFontEntry 0 4103 \"Sans\"\n"
      "OutFontEntry 1 4351 \"" +
          ff +
          "\"\n"
          "OutFontTableEnd\n"
          "> VwStreamSection 0\n",
      doc.text());
}

// The font count is unsigned and entry numbers are passed zero-extended:
// 0x8001 entries are all reported (here the data holds one, the rest read
// as 0xFF), the last with number 32768.
TEST(FontTable, CountAndNumbersAreUnsigned) {
  DocumentSpec spec = PlainSpec(2);
  spec.header.fontCount = 0x8001;
  ContentBuilder(1).Text("x").Fill(spec);
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_EQ(0, doc.Open());
  doc.ClearLines();
  ASSERT_EQ(0, doc.Section());
  const std::vector<std::string>& lines = doc.host().lines();
  ASSERT_EQ(size_t{0x8001} + 4, lines.size());
  EXPECT_EQ("OutFontEntry 0 4096 \"F\"", lines[2]);
  EXPECT_EQ(0u, lines[0x8002].rfind("OutFontEntry 32768 4351 ", 0)) << lines[0x8002];
  EXPECT_EQ("OutFontTableEnd", lines[0x8003]);
}

}  // namespace
