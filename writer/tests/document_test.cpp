/*
 * Builds whole documents from a DocumentSpec and checks the header offsets, the block chain and
 * the data layout inside the blocks. Text and formatting calls go through ContentBuilder, which
 * yields text bytes and code records; Fill splits these into the spec's blocks, and DocumentWriter
 * lays the spec out as a chain. The chain can be edited between constructing the writer and
 * calling Write. Written files are read back with ParseChain, while the later tests check
 * ContentBuilder and SplitContent without writing a file.
 */
#include "jwwriter/document.h"

#include <gtest/gtest.h>

#include <string>

#include "parse.h"

namespace jwt {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::Dword;
using testing::ParseChain;
using testing::Word;

// The size test comes first so that a position near the end gives false instead of reading past
// the buffer.
bool MagicAt(const Bytes& b, size_t at) {
  return at + 4 <= b.size() && b[at] == 0x5A && b[at + 1] == 0xFE && b[at + 2] == 0xF0 &&
         b[at + 3] == 0x0D;
}

// Gives the tests a small complete document to vary. A test that needs other text calls Fill again
// on the result, which replaces the blocks made here.
DocumentSpec Simple(uint8_t version) {
  DocumentSpec spec;
  spec.header.version = version;
  spec.header.defaultFont = 3;
  spec.fontTable.fonts = {{0x22, "Roman"}, {0x11, "Swiss"}};
  ContentBuilder().Text("Hi").ParagraphEnd().Fill(spec);
  return spec;
}

struct HeaderCase {
  uint8_t version;
  uint32_t fontFields;  // 0: none
  uint32_t chainStart;
};

TEST(DocumentWriter, HeaderFieldsSitWhereEachVersionReadsThem) {
  // From version 1 on, the chain starts 11 bytes after the font fields when the extension word is
  // zero: 294 + 11 = 305, and 298 + 11 = 309 for version 8.
  const HeaderCase cases[] = {{0, 0, 173},   {1, 294, 305}, {2, 294, 305},
                              {5, 294, 305}, {7, 294, 305}, {8, 298, 309}};
  for (const HeaderCase& c : cases) {
    const WrittenDocument w = DocumentWriter(Simple(c.version)).Write();
    const Bytes& b = w.bytes;
    SCOPED_TRACE(c.version);
    EXPECT_EQ(b[8], c.version);
    EXPECT_EQ(b[9] | b[10] | b[11], 0);
    EXPECT_EQ(Dword(b, 18), kDefaultInfoType);
    EXPECT_EQ(w.chainStart, c.chainStart);
    EXPECT_TRUE(MagicAt(b, c.chainStart));
    // Version 0 has no font fields: its record keeps font table type 0.
    ASSERT_TRUE(w.fontIndex.has_value());
    EXPECT_EQ(w.blocks[*w.fontIndex].type, c.version == 0 ? 0u : kDefaultFontType);
    if (c.fontFields != 0) {
      EXPECT_EQ(Dword(b, c.fontFields), kDefaultFontType);
      EXPECT_EQ(Word(b, c.fontFields + 4), 2);
      EXPECT_EQ(b[c.fontFields + 8], 3);
      // The word at offset 9 is the extension word. It is zero here, so the chain follows directly
      // at offset 11.
      EXPECT_EQ(Word(b, c.fontFields + 9), 0);
    }
    // Nothing before the chain looks like a block header.
    for (size_t i = 0; i < c.chainStart; ++i) ASSERT_FALSE(MagicAt(b, i)) << i;
  }
}

struct ExtensionCase {
  uint8_t version;
  int16_t n;
  uint32_t nOffset;  // 0: no n
  int64_t scanStart;
};

TEST(DocumentWriter, ExtensionWordPutsGarbageBetweenScanStartAndChain) {
  // Where n is stored, the scan starts 26 bytes after its offset, moved by n itself. Version 5
  // gives 343 + 26 + 10 = 379, and the negative n of version 6 gives 343 + 26 - 20 = 349.
  const ExtensionCase cases[] = {
      {1, 0, 0, 369},     {2, 0, 343, 369}, {5, 10, 343, 379},
      {6, -20, 343, 349}, {7, 3, 357, 386}, {8, 0, 361, 387},
  };
  // Holds near misses of the block magic but never all four bytes. The closing 0x5A 0xFE runs
  // straight into the real magic, so a search has to start over at the byte that broke the match.
  const Bytes garbage = {0x5A, 0x5A, 0xFE, 0xF0, 0x11, 0x5A, 0xFE};
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(c.version);
    DocumentSpec spec = Simple(c.version);
    spec.header.extensionWord = 0x0101;
    spec.header.extensionN = c.n;
    spec.header.scanGarbage = garbage;
    const WrittenDocument w = DocumentWriter(spec).Write();
    EXPECT_EQ(ScanStart(c.version, c.n), c.scanStart);
    EXPECT_EQ(Word(w.bytes, FontFieldsOffset(c.version) + 9), 0x0101);
    if (c.nOffset != 0) {
      EXPECT_EQ(static_cast<int16_t>(Word(w.bytes, c.nOffset)), c.n);
      // The chain comes right after the 7 garbage bytes, so version 5 starts it at 379 + 7 = 386.
      EXPECT_EQ(w.chainStart, c.scanStart + garbage.size());
      EXPECT_EQ(Bytes(w.bytes.begin() + c.scanStart, w.bytes.begin() + w.chainStart), garbage);
    } else {
      EXPECT_EQ(w.chainStart, 369u);  // version 1: no scan, no garbage
    }
    EXPECT_TRUE(MagicAt(w.bytes, w.chainStart));
  }
}

TEST(DocumentWriter, ChainHoldsEveryBlockInOrder) {
  DocumentSpec spec = Simple(7);
  RulerSpec r2;
  r2.sequence = 2;
  spec.rulers.push_back(r2);
  // Replaces the text from Simple with 10 bytes. A text size of 3 splits them into 3, 3, 3 and 1,
  // which leaves "j" alone in the last block.
  ContentBuilder().Text("abcdefgh").Ruler(2).Text("ij").Fill(spec, {{3}, {2}});
  const WrittenDocument w = DocumentWriter(spec).Write();
  const auto blocks = ParseChain(w.bytes, w.chainStart);
  ASSERT_EQ(blocks.size(), w.blocks.size());
  // info, ruler 1, ruler 2, font, directory, 4 text blocks, 2 code blocks
  ASSERT_EQ(blocks.size(), 1u + 2 + 1 + 1 + 4 + 2);
  EXPECT_EQ(blocks[0].type, kDefaultInfoType);
  EXPECT_EQ(blocks[1].type, kDefaultRulerType);
  EXPECT_EQ(blocks[2].sequence, 2);
  EXPECT_EQ(blocks[3].type, kDefaultFontType);
  EXPECT_EQ(blocks[4].type, kDefaultStreamType);
  EXPECT_EQ(blocks[4].sequence, 1);
  for (size_t i = 5; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].type, kDefaultStreamType);
    // Text and code blocks share one run of sequence numbers after the directory's 1, so text gets
    // 2 to 5 and codes get 6 and 7.
    EXPECT_EQ(blocks[i].sequence, i - 3);  // 2, 3, ... in chain order
  }
  EXPECT_EQ(blocks[5].data, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(blocks[8].data, (Bytes{'j'}));

  // The directory names the blocks and the codes in each.
  const Bytes& dir = blocks[4].data;
  const int16_t text_pos = static_cast<int16_t>(Word(dir, 2));
  // The directory opens with 10 bytes and then holds one 10-byte entry for each block, text
  // entries first. With 4 text blocks the code entries start at 10 + 4 * 10 = 50.
  EXPECT_EQ(text_pos, 10);
  EXPECT_EQ(Word(dir, 4), 4);
  const uint16_t code_pos = Word(dir, 6);
  EXPECT_EQ(code_pos, 50);
  EXPECT_EQ(Word(dir, 8), 2);
  // The first word of an entry is the sequence number of the block it names.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Word(dir, 10 + 10 * i), 2 + i);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Word(dir, code_pos + 10 * i), 6 + i);
  // 4 codes (3 opening, the code of ruler 2) split 3 (the opening codes stay
  // in the first block), then 1.
  EXPECT_EQ(Word(dir, code_pos + 4), 3);
  EXPECT_EQ(Word(dir, code_pos + 14), 1);
  // The record for ruler 2 carries the count of text bytes after it, the 2 of "ij", and then the
  // ruler's sequence number.
  EXPECT_EQ(blocks[10].data, CodeBytes(std::vector<CodeRecord>{{0x41, 2, 2}}));
}

TEST(DocumentWriter, BlockDataLayouts) {
  InfoSpec info;
  info.words = {100, 1, 720, 3, 44, 5, 6};
  info.value50 = 0xAABBCCDD;
  const Bytes full = InfoData(info, 0x11, 0x22);
  ASSERT_EQ(full.size(), 62u);
  EXPECT_EQ(Word(full, 0), 100);
  EXPECT_EQ(Word(full, 4), 720);
  EXPECT_EQ(Word(full, 8), 44);
  EXPECT_EQ(Word(full, 12), 6);
  EXPECT_EQ(Dword(full, 50), 0xAABBCCDDu);
  // The two values passed to InfoData fill the last 8 bytes in both layouts: 54 and 58 of 62 here,
  // 18 and 22 of 26 in the short block.
  EXPECT_EQ(Dword(full, 54), 0x11u);
  EXPECT_EQ(Dword(full, 58), 0x22u);
  info.shortBlock = true;
  const Bytes short_block = InfoData(info, 0x11, 0x22);
  ASSERT_EQ(short_block.size(), 26u);
  EXPECT_EQ(Dword(short_block, 18), 0x11u);
  EXPECT_EQ(Dword(short_block, 22), 0x22u);

  RulerSpec r;
  r.flags = 2;
  r.leftIndent = 100;
  r.firstLine = -20;
  r.rightIndent = -5;
  r.spaceBefore = 1;
  r.spaceAfter = 3;
  r.lineSpacing = 4;
  r.tabs = {TabWord(1, 1, 400), 0x1234};
  const Bytes v6 = RulerData(r, 6);
  // Words are stored low byte first and negative indents in two's complement, so -20 becomes 0xEC
  // 0xFF. Byte 11 is the tab count, taken from the size of tabs, and the tab words follow it.
  const Bytes want6 = {2, 0, 100, 0, 0xEC, 0xFF, 0xFB, 0xFF, 1, 3, 4, 2, 0x25, 0x03, 0x34, 0x12};
  EXPECT_EQ(v6, want6);
  r.leadingWord = 0x9999;
  const Bytes v7 = RulerData(r, 7);
  EXPECT_EQ(Word(v7, 0), 0x9999);
  // Version 7 puts the leading word in front and leaves the rest of the layout as in version 6,
  // shifted by 2 bytes.
  EXPECT_EQ(Bytes(v7.begin() + 2, v7.end()), want6);
  // An explicit tabCount overrides the number derived from tabs, so the count byte can disagree
  // with the two tabs present.
  r.tabCount = 33;
  EXPECT_EQ(RulerData(r, 6)[11], 33);

  std::string thirty_one(31, 'N');
  const Bytes fonts = FontTableData(std::vector<FontSpec>{{0x22, "Times"}, {0x7F, thirty_one}});
  // Each font takes a fixed 40 bytes with its name starting at byte 9. That leaves room for 31
  // characters, and a name of that length fills the record with no zero after it.
  ASSERT_EQ(fonts.size(), 80u);
  EXPECT_EQ(fonts[4], 0x22);
  EXPECT_EQ(std::string(fonts.begin() + 9, fonts.begin() + 14), "Times");
  EXPECT_EQ(fonts[14], 0);
  EXPECT_EQ(fonts[40 + 4], 0x7F);
  EXPECT_EQ(fonts[40 + 39], 'N');  // the 31st byte lands in byte 39
}

TEST(DocumentWriter, EditedChainAndPatchesAreWritten) {
  DocumentSpec spec = Simple(2);
  spec.patches = {{10, {0x01}}};
  spec.truncateTo = 400;
  DocumentWriter writer(spec);
  // The constructor has already laid out the chain, so single blocks can be changed by index
  // before Write turns them into bytes.
  writer.chain().block(writer.rulerIndex(0)).tweak.next = -1;
  const WrittenDocument w = writer.Write();
  EXPECT_EQ(w.bytes.size(), 400u);
  EXPECT_EQ(w.bytes[10], 1);
  const auto blocks = ParseChain(w.bytes, w.chainStart);
  // ParseChain stops at a next below 1, so the blocks behind the ruler are not reached even though
  // they still have their places in the chain.
  ASSERT_EQ(blocks.size(), 2u);  // info, then ruler 1 whose next is -1
  EXPECT_EQ(blocks[1].next, -1);
}

TEST(DocumentWriter, MissingBlocksAreListedButNotWritten) {
  DocumentSpec spec = Simple(2);
  ContentBuilder().Text("abcdef").Fill(spec, {{2}, {}});
  // Leaves out the middle one of the three text blocks "ab", "cd" and "ef" while keeping its entry
  // in the spec.
  spec.text[1].inChain = false;
  const WrittenDocument w = DocumentWriter(spec).Write();
  const auto blocks = ParseChain(w.bytes, w.chainStart);
  // SIZE_MAX marks a block that has no index in the chain, so check for it before using the value
  // as an index.
  EXPECT_EQ(w.textIndexes[1], SIZE_MAX);
  // Directory still counts three text blocks; sequences 2, 4 are in the chain.
  const Bytes& dir = blocks[3].data;
  EXPECT_EQ(Word(dir, 4), 3);
  // Offset 20 is the second text entry, 10 + 10. It still names sequence 3, which no block in the
  // chain has.
  EXPECT_EQ(Word(dir, 20), 3);
  EXPECT_EQ(blocks[4].sequence, 2);
  EXPECT_EQ(blocks[5].sequence, 4);
}

// One sequence of builder calls with the codes and text size it should give. Each CodeRecord lists
// type, value and param in that order.
struct ContentCase {
  const char* name;
  ContentBuilder builder;
  std::vector<CodeRecord> codes;  // after the three opening codes
  size_t textSize;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(ContentBuilder, ComputesEveryValueFromTheTextThatFollows) {
  const CodeRecord open1{0, 170, 0}, open2{21, 0, 0};
  // A value counts the text bytes up to the next code and holds at most 255. Longer text goes to
  // added 0/170 codes that count in param, up to 65535 each, so 70000 bytes become 65535 and 4465.
  // A plain code then drops to value 0, but a field code keeps 255 of its bytes: its own byte 5
  // plus 300 letters make 301, split into 255 and 46.
  const ContentCase cases[] = {
      {"text after the ruler code", ContentBuilder().Text("abc"), {}, 3},
      {"codes between runs",
       ContentBuilder().Text("ab").Attr(2, true).Text("cde").ParagraphEnd().Attr(2, false),
       {{34, 4, 1}, {34, 0, 0}},
       6},
      {"more than 255 bytes",
       ContentBuilder().Text(Repeat('a', 300)).Font(3).Text(Repeat('b', 255)),
       {{0, 170, 300}, {37, 255, 3}},
       555},
      {"more than 65535 bytes",
       ContentBuilder().Text("x").Attr(11, true).Text(Repeat('a', 70000)),
       {{41, 0, 1}, {0, 170, 65535}, {0, 170, 70000 - 65535}},
       70001},
      {"fields carry their text byte 5",
       ContentBuilder().Special(10).Special(1).Text("t"),
       {{48, 1, 4}, {42, 1, 0}},
       2},
      {"a field before more than 255 bytes keeps its byte 5",
       ContentBuilder().Special(8).Text(Repeat('c', 300)),
       {{48, 255, 2}, {0, 170, 46}},
       301},
      {"raw code keeps its value",
       ContentBuilder().Text("ab").RawCode(23, 9, 7).Text("c"),
       {{23, 9, 7}},
       3},
      {"length code counts in param", ContentBuilder().Code(0).Text("abcd"), {{0, 170, 4}}, 4},
  };
  for (const ContentCase& c : cases) {
    const Content content = c.builder.Build();
    ASSERT_GE(content.codes.size(), 3u) << c.name;
    EXPECT_EQ(content.codes[0], open1) << c.name;
    EXPECT_EQ(content.codes[1], open2) << c.name;
    EXPECT_EQ(content.codes[2].type, kCodeRuler) << c.name;
    EXPECT_EQ(content.codes[2].param, 1) << c.name;
    EXPECT_EQ(std::vector<CodeRecord>(content.codes.begin() + 3, content.codes.end()), c.codes)
        << c.name;
    EXPECT_EQ(content.text.size(), c.textSize) << c.name;
  }
  // The ruler code's own value: the text before the next code.
  EXPECT_EQ(ContentBuilder(4).Text("abc").Build().codes[2], (CodeRecord{0x41, 3, 4}));
  // 256 is one more than a value can hold, so the ruler code falls back to 0 and the count moves
  // to a 0/170 code.
  EXPECT_EQ(ContentBuilder().Text(Repeat('q', 256)).Build().codes[2].value, 0);
}

TEST(ContentBuilder, ValuesAddUpToTheText) {
  // Walks the codes the way the reader counts: every code's value (or the
  // param of a 0/170 code) is the text before the next code.
  ContentBuilder b;
  for (int i = 0; i < 50; ++i) {
    // The lengths range from 0 to below 400, so some runs are empty, some fit in a value and
    // others need an extra length code. At i = 7 the length is 259.
    b.Text(Repeat('a', static_cast<size_t>(i * 37 % 400))).Attr(3, i % 2 == 0);
    if (i % 7 == 0) b.Special(8).ParagraphEnd();
  }
  const Content content = b.Build();
  size_t counted = 0;
  // Value 170 is a marker only together with type 0. With another type it is an ordinary count of
  // 170 bytes.
  for (const CodeRecord& c : content.codes)
    counted += c.type == 0 && c.value == 170 ? c.param : c.value;
  EXPECT_EQ(counted, content.text.size());
}

TEST(SplitContent, SplitsByTheGivenSizesAndTheLastRepeats) {
  Content content;
  content.text = Bytes(10, 'a');
  content.codes = std::vector<CodeRecord>(7);
  DocumentSpec spec;
  // The 10 text bytes split into 4, 1 and 2, then the last size 2 repeats and the final block
  // takes the 1 byte left over.
  SplitContent(content, {{4, 1, 2}, {3}}, spec);
  std::vector<size_t> text_sizes, code_sizes;
  for (const auto& t : spec.text) text_sizes.push_back(t.data.size());
  for (const auto& c : spec.codes) code_sizes.push_back(c.codes.size());
  EXPECT_EQ(text_sizes, (std::vector<size_t>{4, 1, 2, 2, 1}));
  EXPECT_EQ(code_sizes, (std::vector<size_t>{3, 3, 1}));
  // The first code size of 1 is raised to 3 to hold the opening codes, and the next size, 2,
  // covers the other four codes in two blocks. The spec is reused, so each call must replace the
  // earlier blocks.
  SplitContent(content, {{}, {1, 2}}, spec);
  code_sizes.clear();
  for (const auto& c : spec.codes) code_sizes.push_back(c.codes.size());
  EXPECT_EQ(code_sizes, (std::vector<size_t>{3, 2, 2}));  // opening codes stay together
  SplitContent(Content{}, {}, spec);
  EXPECT_EQ(spec.text.size(), 1u);  // always one block, even empty
  EXPECT_EQ(spec.codes.size(), 1u);
}

}  // namespace
}  // namespace jwt
