// Text and code streams: the block lists of the stream directory and the
// format codes of a code block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/decode.h"
#include "tests/support/doc_host.h"

namespace {

using jwt::CodeBlockSpec;
using jwt::CodeRecord;
using jwt::ContentBuilder;
using jwt::DocumentSpec;
using jwt::SplitSizes;
using jwtest::DefaultCallHead;
using jwtest::DocHost;
using jwtest::PlainSpec;

struct Code {
  int16_t type;
  uint8_t value;
  uint16_t param;
};

Code Next(DocHost& doc) {
  jw::ReadFormatCode(doc.proc());
  const jw::FormatCode& c = doc.proc()->code;
  return {c.type, c.value, c.param};
}

void ExpectCode(const Code& expected, const Code& actual) {
  EXPECT_EQ(expected.type, actual.type);
  EXPECT_EQ(expected.value, actual.value);
  EXPECT_EQ(expected.param, actual.param);
}

DocumentSpec OneCodeBlock(std::vector<CodeRecord> codes) {
  DocumentSpec spec = PlainSpec(2);
  spec.text = {jwt::TextBlockSpec{}};
  spec.text[0].data = {'a', 'b', 'c'};
  spec.codes = {CodeBlockSpec{}};
  spec.codes[0].codes = std::move(codes);
  return spec;
}

// The count of the list entry decides how many codes are read; after it,
// -2 every time, and the value and param of the last code stay.
TEST(ReadFormatCode, CountUsedUpGivesMinus2) {
  jwt::DocumentSpec spec = OneCodeBlock({{0, 170, 0},
                                         {21, 0, 0},
                                         {0x41, 0, 1},
                                         {37, 1, 7},
                                         {38, 2, 120},
                                         {42, 3, 0x1234},
                                         {34, 4, 1}});
  spec.codes[0].count = 6;
  DocHost counted(jwt::WriteDocument(spec));
  ASSERT_TRUE(counted.Start());
  EXPECT_EQ(3, counted.save().codesLeft);
  ExpectCode({37, 1, 7}, Next(counted));
  ExpectCode({38, 2, 120}, Next(counted));
  ExpectCode({42, 3, 0x1234}, Next(counted));
  EXPECT_EQ(0, counted.save().codesLeft);
  for (int i = 0; i < 3; ++i) {
    ExpectCode({-2, 3, 0x1234}, Next(counted));
    EXPECT_EQ(0, counted.save().codesLeft);
  }
}

// A count above the codes the data holds: once the data has ended the code
// is type -1, value 0xFF and a param of 0xFF bytes, and the count still goes
// down.
TEST(ReadFormatCode, DataEndingBeforeTheCount) {
  DocumentSpec spec = OneCodeBlock({{0, 170, 0}, {21, 0, 0}, {0x41, 0, 1}, {37, 1, 7}});
  spec.codes[0].count = 6;
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  ExpectCode({37, 1, 7}, Next(doc));
  ExpectCode({-1, 0xFF, 0xFFFF}, Next(doc));
  EXPECT_EQ(1, doc.save().codesLeft);
  ExpectCode({-1, 0xFF, 0xFFFF}, Next(doc));
  EXPECT_EQ(0, doc.save().codesLeft);
  EXPECT_EQ(-2, Next(doc).type);
}

// A code block whose entry counts 0 or less is passed over at once: its
// codes are never read and the next block's follow.
TEST(CodeBlocks, CountZeroOrNegativeIsPassedOver) {
  for (const int16_t count : {0, -1, -32768}) {
    SCOPED_TRACE(count);
    DocumentSpec spec = PlainSpec(2);
    ContentBuilder(1).Text("ab").Font(5).Text("cd").Fill(spec, SplitSizes{{}, {3}});
    CodeBlockSpec skipped;
    skipped.codes = {{34, 0, 1}, {37, 0, 9}};
    skipped.count = count;
    spec.codes.insert(spec.codes.begin() + 1, skipped);
    DocHost doc(jwt::WriteDocument(spec));
    ASSERT_TRUE(doc.Start());
    EXPECT_EQ(DefaultCallHead() +
                  "OutChar 97\nOutChar 98\nOutFont 5\nOutChar 99\nOutChar 100\nOutBreak 2 0\n"
                  "> VwStreamRead 0\n",
              doc.ReadToEnd());
  }
}

// Entry i of a list is read at the list position + 10 * i, wherever the
// directory puts the lists.
TEST(BlockLists, EntriesAtListPositionPlusTenTimesIndex) {
  DocumentSpec spec = PlainSpec(2);
  ContentBuilder(1).Text("abc").Attr(3, true).Text("def").Fill(spec, SplitSizes{{2}, {3}});
  spec.directory.codeListPos = 10;
  spec.directory.textListPos = 36;  // after the two code entries and a gap
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  EXPECT_EQ(36, doc.proc()->textListPos);
  EXPECT_EQ(3, doc.proc()->textBlockCount);
  EXPECT_EQ(DefaultCallHead() +
                "OutChar 97\nOutChar 98\nOutChar 99\nOutProperty 8 3 1 0\nOutChar 100\n"
                "OutChar 101\nOutChar 102\nOutBreak 2 0\n> VwStreamRead 0\n",
            doc.ReadToEnd());
}

// Every block is searched for from the directory: a text block whose
// number is lower than that of a block of the same type between the
// directory and it is not found, and the text ends before it.
TEST(BlockLists, TextBlockBehindAHigherNumberIsNotFound) {
  DocumentSpec spec = PlainSpec(2);
  ContentBuilder(1).Text("abcd").Fill(spec, SplitSizes{{2}, {}});
  spec.text[0].sequence = 3;
  spec.text[1].sequence = 2;
  spec.codes[0].sequence = 10;
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  EXPECT_EQ(DefaultCallHead() + "OutChar 97\nOutChar 98\nOutBreak 2 0\n> VwStreamRead 0\n",
            doc.ReadToEnd());
}

// A code block that cannot be loaded ends the code stream; its entry's
// count has been stored already, while the stream still reads the block
// before.
TEST(CodeBlocks, FailedLoadLeavesTheNewCountAndEndsTheCodes) {
  DocumentSpec spec = PlainSpec(2);
  ContentBuilder(1).Text("ab").Attr(2, true).Text("cd").Fill(spec, SplitSizes{{}, {3}});
  spec.codes[1].inChain = false;
  spec.codes[1].count = 7;
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  doc.Read();
  EXPECT_EQ(
      DefaultCallHead() + "OutChar 97\nOutChar 98\nOutChar 99\nOutBreak 2 0\n> VwStreamRead 0\n",
      doc.text());
  EXPECT_EQ(7, doc.save().codesLeft);
  EXPECT_EQ(1, doc.save().codeBlockIndex);
  EXPECT_GT(0, doc.save().charsToCode);
}

// A code block whose data ends before its count: the end of the data ends
// the block like a used-up count, and the next block's codes follow.
TEST(CodeBlocks, DataEndingEndsTheBlock) {
  DocumentSpec spec = PlainSpec(2);
  ContentBuilder(1).Text("ab").Font(5).Text("cd").Attr(2, true).Text("e").Fill(spec,
                                                                               SplitSizes{{}, {4}});
  spec.codes[0].count = 9;  // four codes in the data
  DocHost doc(jwt::WriteDocument(spec));
  ASSERT_TRUE(doc.Start());
  EXPECT_EQ(DefaultCallHead() +
                "OutChar 97\nOutChar 98\nOutFont 5\nOutChar 99\nOutChar 100\n"
                "OutProperty 8 2 1 0\nOutChar 101\nOutBreak 2 0\n> VwStreamRead 0\n",
            doc.ReadToEnd());
}

}  // namespace
