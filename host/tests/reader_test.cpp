// The document model that DocumentReader builds from the filter's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <string>

#include "fixtures.h"
#include "jwhost/error.h"
#include "jwhost/limits.h"
#include "jwhost/source.h"

namespace jwhost::test {
namespace {

using Lines = std::vector<std::string>;

// The test compares the whole event log, so it fixes order as well as content: document, section
// and fonts come before any paragraph, and each span or paragraph is closed before the next one
// opens.
TEST(Reader, ParagraphsSpansFontsAndRulersInDocumentOrder) {
  // Ruler 3 is named before the first paragraph mark, so it is the second
  // paragraph's format; the first paragraph has the opening ruler 2.
  jwt::ContentBuilder content(2);
  // Turning attribute 2 on and then off cuts the first paragraph into two spans, a00 for "Hi " and
  // a01 for "there". The switch back to 0 is followed by no character in that paragraph, so it
  // opens no third span. Font 1 is chosen after the paragraph mark and so first shows in the
  // second paragraph.
  content.Text("Hi ")
      .Attr(2, true)
      .Text("there")
      .Attr(2, false)
      .Ruler(3)
      .ParagraphEnd()
      .Font(1)
      .Text("mono")
      .ParagraphEnd();
  RecordingSink sink = ReadBytes(Document(content));
  const Lines want = {
      "doc JustWrite 1.0 v2",
      "section",
      "font 0 4130 Roman",
      "font 1 4145 Mono",
      // Right tab with '.' leader at 2000, decimal with '_' at 4000; the
      // first line's indent is absolute: 720 - 360.
      "para a2 l720 r360 f360 s360/60/120 tabs3:46:2000,4:95:4000",
      "span f0 Roman h24 a00",
      "text Hi ",
      "/span",
      "span f0 Roman h24 a01",
      "text there",
      "/span",
      "/para",
      "para a1 l0 r0 f0 s240/0/0 tabs",
      "span f1 Mono h24 a00",
      "text mono",
      "/span",
      "/para",
      "end 2",
  };
  EXPECT_EQ(sink.lines, want);
}

struct SpecialCase {
  int special;
  Lines content;  // what lies between the span and its end
};

class ReaderSpecial : public testing::TestWithParam<SpecialCase> {};

// A special that breaks the text forces out what was gathered before it, giving three lines. One
// that is itself text joins its neighbours, giving a single line. The filter on line kinds drops
// spans and paragraphs, so each case lists only its content.
TEST_P(ReaderSpecial, BecomesItsModelEvent) {
  jwt::ContentBuilder content(3);
  content.Text("a").Special(GetParam().special).Text("b").ParagraphEnd();
  RecordingSink sink = ReadBytes(Document(content));
  Lines got = sink.Only({"text", "tab", "br", "page", "field"});
  EXPECT_EQ(got, GetParam().content);
}

// The literals for 6 and 7 are split before the "b" because a hexadecimal escape in C++ takes
// every hex digit that follows it: "\xADb" would be read as one escape that is out of range, not
// as a byte and a letter.
INSTANTIATE_TEST_SUITE_P(AllSpecials, ReaderSpecial,
                         testing::Values(SpecialCase{1, {"text a", "tab", "text b"}},
                                         SpecialCase{3, {"text a", "br", "text b"}},
                                         SpecialCase{4, {"text a", "page", "text b"}},
                                         // The optional hyphen and the non-breaking space are text.
                                         SpecialCase{6,
                                                     {"text a\xC2\xAD"
                                                      "b"}},
                                         SpecialCase{7,
                                                     {"text a\xC2\xA0"
                                                      "b"}},
                                         SpecialCase{8, {"text a", "field 0", "text b"}},
                                         SpecialCase{9, {"text a", "field 1", "text b"}},
                                         SpecialCase{10, {"text a", "field 2", "text b"}}));

struct EndsCase {
  const char* name;
  std::vector<std::string> paragraphs;  // "\r" ends a paragraph
  Lines texts;                          // "text ..." and "/para" lines
};

class ReaderParagraphEnds : public testing::TestWithParam<EndsCase> {};

// The end of the text is a break of its own kind: the paragraph it ends is
// kept only when it has content, so a final paragraph mark adds nothing.
TEST_P(ReaderParagraphEnds, EmptyParagraphsOnlyWhereTheTextHasThem) {
  jwt::ContentBuilder content(3);
  for (const std::string& p : GetParam().paragraphs) {
    // The "\r" is only a marker in the case table and is compared as a whole string. It becomes a
    // paragraph mark in the document, while a "\r" inside a longer string would go in as text.
    if (p == "\r") {
      content.ParagraphEnd();
    } else {
      content.Text(p);
    }
  }
  RecordingSink sink = ReadBytes(Document(content));
  EXPECT_EQ(sink.Only({"text", "/para"}), GetParam().texts) << GetParam().name;
}

// In "two in a row", the first mark ends "a", the next two each end an empty paragraph, and "b"
// has no mark and is closed by the end of the text, which makes four "/para" lines. In "empty last
// paragraph" the second mark makes the empty paragraph, and the end of the text adds no third.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderParagraphEnds,
    testing::Values(
        EndsCase{"final mark", {"a", "\r"}, {"text a", "/para"}},
        EndsCase{"no final mark", {"a"}, {"text a", "/para"}},
        EndsCase{"empty last paragraph", {"a", "\r", "\r"}, {"text a", "/para", "/para"}},
        EndsCase{"empty first paragraph", {"\r", "b", "\r"}, {"/para", "text b", "/para"}},
        EndsCase{"two in a row",
                 {"a", "\r", "\r", "\r", "b"},
                 {"text a", "/para", "/para", "/para", "text b", "/para"}}));

// With no characters and no marks, the end of the text finds nothing to keep. The document is
// still closed properly, with a paragraph count of 0.
TEST(Reader, EmptyTextHasNoParagraph) {
  jwt::ContentBuilder content(3);
  RecordingSink sink = ReadBytes(Document(content));
  EXPECT_EQ(sink.lines.back(), "end 0");
  EXPECT_TRUE(sink.Only({"para"}).empty());
}

TEST(Reader, SuperscriptAndSubscriptExcludeEachOtherAndAttributesCrossParagraphs) {
  jwt::ContentBuilder content(3);
  content.Attr(11, true)
      .Text("x")
      .Attr(10, true)  // switches superscript off
      .Text("y")
      .Attr(11, false)  // code 41 with param 0: both off
      .Attr(2, true)
      .Text("z")
      .ParagraphEnd()
      .Text("w");  // bold goes on: the next call reports it again
  RecordingSink sink = ReadBytes(Document(content));
  // One span for each of x, y, z and w. Between y and z two attributes change, but they are
  // reported together at z as a01: clearing 11 also removed the 20 that attribute 10 had set. The
  // last span repeats a01 because a span never reaches across a paragraph mark.
  EXPECT_EQ(sink.Only({"span"}), (Lines{"span f0 Roman h24 a10", "span f0 Roman h24 a20",
                                        "span f0 Roman h24 a01", "span f0 Roman h24 a01"}));
}

TEST(Reader, HeightsAndFontsWithoutATableEntry) {
  jwt::ContentBuilder content(3);
  // Height 4 and font 7 both change between "big" and "none", so they make one new span, not two.
  // Font 7 has no entry in the table; the span keeps the number and has "-" in place of the name,
  // and reading goes on.
  content.Height(180).Text("big").Height(4).Font(7).Text("none");
  RecordingSink sink = ReadBytes(Document(content));
  // 180 / 5 = 36 half points; a parameter below 5 gives the default 24.
  EXPECT_EQ(sink.Only({"span"}), (Lines{"span f0 Roman h36 a00", "span f7 - h24 a00"}));
}

// A format is acted on only when a character arrives, so switching attribute 3 on and off between
// "a" and "b" leaves nothing to report. The pending text is not flushed either, which is why both
// letters come in one line.
TEST(Reader, FormatChangesThatAreUndoneBeforeTheNextCharacterOpenNoSpan) {
  jwt::ContentBuilder content(3);
  content.Text("a").Attr(3, true).Attr(3, false).Text("b");
  RecordingSink sink = ReadBytes(Document(content));
  EXPECT_EQ(sink.Only({"span", "text"}), (Lines{"span f0 Roman h24 a00", "text ab"}));
}

TEST(Reader, LongTextComesInPiecesOfAtMost1024Characters) {
  jwt::ContentBuilder content(3);
  content.Text(std::string(1000, 'x')).Text(std::string(1500, 'y'));
  RecordingSink sink = ReadBytes(Document(content, {{300}, {}}));
  Lines texts = sink.Only({"text"});
  // The 2500 characters divide into 1024 + 1024 + 452, without regard to where one Text call ended
  // and the next began: the first piece holds 1000 x and 24 y. The 5 added to each size is the
  // length of the "text " prefix.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].size(), 5u + 1024);
  EXPECT_EQ(texts[1].size(), 5u + 1024);
  EXPECT_EQ(texts[2].size(), 5u + 452);
  EXPECT_EQ(texts[2].substr(5), std::string(452, 'y'));
}

// Characters of one, two and three bytes of UTF-8 (a, \xE9 and \x80 of
// Windows-1252): every byte arrives, in pieces of at most 1024 characters
// cut at character boundaries, and the output counts every byte.
TEST(Reader, LongTextOfSeveralByteCharactersKeepsEveryByte) {
  struct Case {
    const char* name;
    std::vector<uint8_t> cycle;  // repeated
    size_t count;
  } cases[] = {
      {"mixed", {'a', 0xE9, 0x80}, 2100},
      {"three bytes each", {0x80}, 2049},
      {"two bytes each", {0xE9}, 1024},
  };
  const char* utf8[256] = {};
  utf8[static_cast<uint8_t>('a')] = "a";
  utf8[0xE9] = "\xC3\xA9";
  utf8[0x80] = "\xE2\x82\xAC";
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    std::string expected;
    for (size_t i = 0; i < c.count; ++i) {
      uint8_t b = c.cycle[i % c.cycle.size()];
      bytes.push_back(b);
      expected += utf8[b];
    }
    jwt::ContentBuilder content(3);
    content.Bytes(bytes);
    MemorySource source(Document(content, {{700}, {}}), "doc");
    RecordingSink sink;
    DocumentReader reader(source, sink);
    reader.ReadAll();
    std::string got;
    size_t pieces = 0;
    for (const std::string& line : sink.Only({"text"})) {
      std::string piece = line.substr(5);
      size_t chars = 0;
      for (char ch : piece) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
      ++pieces;
      EXPECT_LE(chars, 1024u) << c.name;
      EXPECT_EQ(chars, std::min<size_t>(1024, c.count - (pieces - 1) * 1024)) << c.name;
      got += piece;
    }
    EXPECT_EQ(pieces, (c.count + 1023) / 1024) << c.name;
    EXPECT_EQ(got, expected) << c.name;
    // and the paragraph's end, which counts kParagraphCost (jwhost/limits.h)
    EXPECT_EQ(reader.outputBytes(), expected.size() + kParagraphCost) << c.name;
  }
}

TEST(Reader, CharactersAreWindows1252UnlessAnotherCodePageIsChosen) {
  const uint8_t bytes[] = {0x80, 0x82, 0xE9, 0x81};
  jwt::ContentBuilder content(3);
  content.Bytes(bytes);
  std::vector<uint8_t> doc = Document(content);
  EXPECT_EQ(ReadBytes(doc).Only({"text"}),
            Lines{"text \xE2\x82\xAC\xE2\x80\x9A\xC3\xA9\xC2\x81"});  // € ‚ é U+0081
  CharDecoder cp437("CP437");
  ReadOptions options;
  // The options hold a pointer to the decoder, so the decoder has to live until the read is over.
  // The document's bytes are the same in both reads; only the decoder differs.
  options.decoder = &cp437;
  EXPECT_EQ(ReadBytes(doc, options).Only({"text"}),
            Lines{"text \xC3\x87\xC3\xA9\xCE\x98\xC3\xBC"});  // Ç é Θ ü
  try {
    CharDecoder bad("NO-SUCH-CODE-PAGE");
    FAIL() << "an unknown code page was accepted";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kEncoding);
  }
}

// The character routine stores the bytes below 0x80 as they come when the
// code page's ASCII is ASCII and looks every other byte up: code pages whose
// bytes below 0x80 are other characters (one of them or all letters) must
// come out as their table says, in spans and pieces alike.
TEST(Reader, EveryByteComesOutAsTheCodePageSaysWhateverItsAscii) {
  struct Case {
    const char* name;
    void (*change)(std::array<uint32_t, 256>&);
  };
  const Case cases[] = {
      {"Latin-1, a table of its own", [](std::array<uint32_t, 256>&) {}},
      {"letters are capitals",
       [](std::array<uint32_t, 256>& t) {
         for (uint32_t b = 'a'; b <= 'z'; ++b) t[b] = b - 'a' + 'A';
       }},
      {"the tilde alone differs", [](std::array<uint32_t, 256>& t) { t['~'] = 0x2053; }},
      {"above 0x7F: beyond the first plane", [](std::array<uint32_t, 256>& t) {
         for (uint32_t b = 0x80; b < 0x100; ++b) t[b] = 0x10000 + b;
       }}};
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < 2600; ++i) {
    const uint32_t r = static_cast<uint32_t>(i * 2654435761u >> 7);
    bytes.push_back(static_cast<uint8_t>(r % 9 == 0 ? 0x80 + r % 128 : 32 + r % 95));
  }
  jwt::ContentBuilder content(3);
  // Spans of several lengths, a piece's worth and more among them.
  content.Bytes(std::span(bytes).subspan(0, 7));
  content.Attr(2, true).Bytes(std::span(bytes).subspan(7, 1100));
  content.Attr(2, false).Bytes(std::span(bytes).subspan(1107, 40));
  content.Attr(3, true).Bytes(std::span(bytes).subspan(1147));
  const std::vector<uint8_t> doc = Document(content, {{700}, {}});
  for (const Case& c : cases) {
    std::array<uint32_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) table[b] = b;
    c.change(table);
    const CharDecoder decoder("test", table);
    std::string expected;
    for (uint8_t b : bytes) expected += decoder.Decode(b);
    ReadOptions options;
    options.decoder = &decoder;
    std::string got;
    for (const std::string& line : ReadBytes(doc, options).Only({"text"})) got += line.substr(5);
    EXPECT_EQ(got, expected) << c.name;
  }
}

TEST(Reader, RestoringASavePointInAnotherRecordReadsTheSameRest) {
  jwt::ContentBuilder content(2);
  // By the save point after the second paragraph, attribute 3 is on and ruler 3 is in force, and
  // neither is set again later. If the save point lost them, the spans and paragraphs of the rest
  // would differ between the two readers.
  content.Text("one").ParagraphEnd().Attr(3, true).Text("two").Ruler(3).ParagraphEnd();
  content.Text("three").ParagraphEnd().Font(1).Text("four").ParagraphEnd();
  MemorySource source(Document(content, {{5}, {3}}), "doc");
  RecordingSink first;
  DocumentReader a(source, first);
  a.Open();
  a.StartSection();
  ASSERT_TRUE(a.ReadParagraph());
  ASSERT_TRUE(a.ReadParagraph());
  SavePoint point = a.Save();
  size_t mark = first.lines.size();
  while (a.ReadParagraph()) {
  }
  Lines rest(first.lines.begin() + static_cast<std::ptrdiff_t>(mark), first.lines.end());
  ASSERT_FALSE(rest.empty());

  RecordingSink second;
  DocumentReader b(source, second);
  b.Open();
  b.StartSection();
  b.Restore(point);
  // Opening and starting the section send the second sink their own lines, so the comparison
  // starts only after the restore. Both readers share one source, and the save point taken from
  // the first is used in the second.
  size_t start = second.lines.size();
  while (b.ReadParagraph()) {
  }
  Lines again(second.lines.begin() + static_cast<std::ptrdiff_t>(start), second.lines.end());
  EXPECT_EQ(again, rest);
  // The second reader itself reads only two paragraphs, yet its log must also end in "end 4": the
  // paragraph count travels with the save point and does not start again from zero.
  EXPECT_EQ(rest.back(), "end 4");
}

// The output limit stops the text at the character that passes it, whatever
// the widths of the characters before it (one to three bytes of UTF-8) and
// wherever the limit falls within a piece: the reader counts each
// character's bytes and the paragraphs it ended.
TEST(Reader, OutputLimitStopsAtTheCharacterThatPassesIt) {
  struct Case {
    const char* name;
    std::vector<uint8_t> cycle;    // the text: this, repeated
    std::vector<uint32_t> widths;  // the bytes of UTF-8 of each
  } cases[] = {
      {"one byte", {'a'}, {1}},
      {"two bytes", {0xE9}, {2}},
      {"three bytes", {0x80}, {3}},
      {"mixed", {'a', 0xE9, 0x80, 0x80}, {1, 2, 3, 3}},
  };
  for (const Case& c : cases) {
    jwt::ContentBuilder content(3);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < 10000; ++i) bytes.push_back(c.cycle[i % c.cycle.size()]);
    content.Bytes(bytes);
    const std::vector<uint8_t> doc = Document(content, {{700}, {}});
    for (uint64_t limit : {1u, 2u, 3u, 4u, 5u, 1023u, 1024u, 1025u, 3071u, 3072u, 4099u, 9000u}) {
      // The bytes up to and including the first character that passes it.
      uint64_t expected = 0;
      for (size_t i = 0; expected <= limit; ++i) expected += c.widths[i % c.widths.size()];
      MemorySource source(doc, "doc");
      RecordingSink sink;
      ReadOptions options;
      options.maxOutput = limit;
      DocumentReader reader(source, sink, options);
      EXPECT_THROW(reader.ReadAll(), HostError) << c.name << " " << limit;
      EXPECT_EQ(reader.outputBytes(), expected) << c.name << " " << limit;
      // Only whole pieces before it reach the sink.
      size_t received = 0;
      for (const std::string& line : sink.Only({"text"})) received += line.size() - 5;
      EXPECT_LE(received, expected) << c.name << " " << limit;
    }
  }
}

// A text block list that names the same block again and again: without a
// limit every entry is read; with one, the file fails every read once it is
// reached, so no further block is loaded and the call ends.
TEST(Reader, OutputLimitStopsLoadingBlocks) {
  jwt::DocumentSpec spec = BaseSpec();
  jwt::ContentBuilder content(3);
  content.Text(std::string(20000, 'a'));
  content.Fill(spec);
  // The first block gets sequence 2, and the 99 entries added below carry the same number in the
  // list but put no block of their own in the chain. One block of 20000 characters is therefore
  // named 100 times, and a small file expands to 2,000,000 bytes of text.
  spec.text.front().sequence = 2;
  for (int i = 0; i < 99; ++i) {
    jwt::TextBlockSpec again;
    again.inChain = false;
    again.listSequence = 2;
    spec.text.push_back(again);
  }
  std::vector<uint8_t> doc = jwt::WriteDocument(spec);

  {
    MemorySource source(doc, "bomb");
    RecordingSink sink;
    DocumentReader reader(source, sink);
    reader.ReadAll();
    EXPECT_GE(reader.outputBytes(), 100u * 20000);
  }
  MemorySource source(doc, "bomb");
  RecordingSink sink;
  ReadOptions options;
  // One pass over the block gives 20000 bytes, so 30000 is reached during the second. The checks
  // below then allow one byte past the limit and fewer host reads than the list has entries.
  options.maxOutput = 30000;
  DocumentReader reader(source, sink, options);
  try {
    reader.ReadAll();
    FAIL() << "the limit was not reported";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kOutputLimit);
    EXPECT_NE(std::string(e.what()).find("bomb: output limit of 30000 bytes"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(source.readsFailing());
  EXPECT_LE(reader.outputBytes(), 30001u);
  EXPECT_LT(source.hostReads(), 40u);
}

struct DamageCase {
  const char* name;
  ErrorKind kind;
  const char* message;  // part of the message
  // A function rather than the bytes themselves, so that a case's document is built when its test
  // runs and not when the table is set up.
  std::function<std::vector<uint8_t>()> make;
};

// The edit runs after the content has been filled in, so it can override anything that Fill set,
// and before the document is written, so it works on the specification and not on finished bytes.
std::vector<uint8_t> Plain(const std::function<void(jwt::DocumentSpec&)>& edit) {
  jwt::DocumentSpec spec = BaseSpec();
  jwt::ContentBuilder content(3);
  content.Text("text").ParagraphEnd();
  content.Fill(spec);
  edit(spec);
  return jwt::WriteDocument(spec);
}

class ReaderDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(ReaderDamage, FailsWithATypedErrorThatNamesTheFile) {
  MemorySource source(GetParam().make(), "bad.jw");
  RecordingSink sink;
  DocumentReader reader(source, sink);
  try {
    reader.ReadAll();
    FAIL() << GetParam().name << ": no error";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), GetParam().kind) << GetParam().name << ": " << e.what();
    std::string what = e.what();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the source's name.
    EXPECT_EQ(what.rfind("bad.jw: ", 0), 0u) << what;
    EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderDamage,
    testing::Values(
        DamageCase{"empty", ErrorKind::kNotThisFamily, "the file is empty",
                   [] { return std::vector<uint8_t>{}; }},
        DamageCase{"text", ErrorKind::kNotThisFamily, "not a document of this family",
                   [] {
                     std::string letter = "Dear Sir, this is a plain letter and nothing more.\n";
                     return std::vector<uint8_t>(letter.begin(), letter.end());
                   }},
        DamageCase{"version 9", ErrorKind::kNotThisFamily, "byte 8 (9)",
                   [] {
                     return Plain([](jwt::DocumentSpec& s) { s.patches.push_back({8, {9}}); });
                   }},
        DamageCase{"byte 10", ErrorKind::kNotThisFamily, "bytes 9 to 11",
                   [] { return Plain([](jwt::DocumentSpec& s) { s.header.zeros[1] = 1; }); }},
        DamageCase{"cut in the header", ErrorKind::kTruncated,
                   "the file ends at byte 200, inside the document's header",
                   [] { return Plain([](jwt::DocumentSpec& s) { s.truncateTo = 200; }); }},
        DamageCase{"no chain at 305", ErrorKind::kDamagedHeader, "no block header stands at 305",
                   [] {
                     return Plain([](jwt::DocumentSpec& s) { s.patches.push_back({305, {0}}); });
                   }},
        DamageCase{
            "information block type", ErrorKind::kNoInfoBlock, "information block",
            [] { return Plain([](jwt::DocumentSpec& s) { s.header.infoBlockType = 0x999; }); }},
        DamageCase{
            "no ruler 1", ErrorKind::kNoRuler, "no first ruler",
            [] { return Plain([](jwt::DocumentSpec& s) { s.rulers.erase(s.rulers.begin()); }); }},
        DamageCase{"no directory", ErrorKind::kNoStreamDirectory, "no stream directory",
                   [] { return Plain([](jwt::DocumentSpec& s) { s.directory.present = false; }); }},
        DamageCase{
            "no text blocks", ErrorKind::kNoStreamDirectory, "lists no text blocks",
            [] { return Plain([](jwt::DocumentSpec& s) { s.directory.textBlockCount = 0; }); }},
        DamageCase{"cut in the text", ErrorKind::kTruncated, ", inside block ",
                   [] {
                     jwt::DocumentSpec spec = BaseSpec();
                     jwt::ContentBuilder content(3);
                     content.Text("the last block is cut short").ParagraphEnd();
                     content.Fill(spec);
                     std::vector<uint8_t> doc = jwt::WriteDocument(spec);
                     doc.resize(doc.size() - 3);
                     return doc;
                   }},
        DamageCase{"bad first code", ErrorKind::kBadOpeningCodes, "bad opening codes", [] {
                     return Plain([](jwt::DocumentSpec& s) { s.codes[0].codes[0].value = 169; });
                   }}));

// What a sink throws from inside the filter's calls arrives intact, after the
// entry point has returned: nothing unwinds through the filter's frames, the
// read is ended (the file fails every further read) and the sink hears
// nothing more.
struct SinkFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Each callback only reports its name to Call, which throws at the chosen occurrence of the chosen
// kind. With "Font" and 2, the first font passes and the second throws.
class ThrowingSink : public ModelSink {
 public:
  ThrowingSink(std::string kind, int nth) : kind_(std::move(kind)), nth_(nth) {}
  void StartDocument(const DocumentInfo&) override { Call("StartDocument"); }
  void StartSection() override { Call("StartSection"); }
  void Font(const FontEntry&) override { Call("Font"); }
  void OpenParagraph(const ParagraphFormat&) override { Call("OpenParagraph"); }
  void OpenSpan(const CharFormat&, const std::string*) override { Call("OpenSpan"); }
  void Text(std::string_view) override { Call("Text"); }
  void Tab() override { Call("Tab"); }
  void LineBreak() override { Call("LineBreak"); }
  void PageBreak() override { Call("PageBreak"); }
  void Field(FieldKind) override { Call("Field"); }
  void CloseSpan() override { Call("CloseSpan"); }
  void CloseParagraph() override { Call("CloseParagraph"); }
  void EndDocument(uint64_t) override { Call("EndDocument"); }

  bool thrown = false;
  int callsAfter = 0;  // calls that came after the throw

 private:
  // The flag is set before the throw, so any later call is counted and returns quietly; a second
  // exception would hide the first. The occurrence counter moves only when the kind matches,
  // because && skips the increment otherwise.
  void Call(const std::string& kind) {
    if (thrown) {
      ++callsAfter;
      return;
    }
    if (kind == kind_ && ++seen_ == nth_) {
      thrown = true;
      throw SinkFault(kind + " #" + std::to_string(nth_));
    }
  }
  std::string kind_;
  int nth_;
  int seen_ = 0;
};

struct ThrowCase {
  const char* kind;
  int nth;
};
// GoogleTest finds this through the argument's namespace, so it must stay in the same one as
// ThrowCase. Failures then print "Text #4" and not the raw bytes of the struct.
void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.kind << " #" << c.nth; }

class ReaderSinkThrows : public testing::TestWithParam<ThrowCase> {};

// Each case needs its occurrence to exist in this content, or the test fails with "nothing
// thrown". The text comes in seven pieces: "one ", "bold", "two", the x run as 1024, 1024 and 952,
// and "last". Text 4 and 5 are thus the two full pieces of the run. The three paragraph marks give
// the third OpenParagraph and CloseParagraph.
TEST_P(ReaderSinkThrows, TheExceptionArrivesIntactAfterTheFilterReturned) {
  jwt::ContentBuilder content(3);
  content.Text("one ")
      .Attr(2, true)
      .Text("bold")
      .Attr(2, false)
      .Special(1)
      .Text("two")
      .ParagraphEnd()
      .Special(4)
      .Special(8)
      .Special(3)
      .Text(std::string(3000, 'x'))  // flushed from the character routine
      .ParagraphEnd()
      .Text("last")
      .ParagraphEnd();
  std::vector<uint8_t> doc = Document(content);
  MemorySource source(doc, "throws.jw");
  ThrowingSink sink(GetParam().kind, GetParam().nth);
  const std::string want = std::string(GetParam().kind) + " #" + std::to_string(GetParam().nth);
  {
    // The reader is gone before the sink is checked, so a call made while it is being destroyed
    // would be counted too.
    DocumentReader reader(source, sink);
    try {
      reader.ReadAll();
      FAIL() << want << ": nothing thrown";
    } catch (const SinkFault& e) {
      EXPECT_EQ(std::string(e.what()), want);
    }
  }
  EXPECT_TRUE(sink.thrown);
  EXPECT_EQ(sink.callsAfter, 0);
  // StartDocument and EndDocument come from the host itself, not from
  // within a filter call, and end nothing.
  const std::string kind = GetParam().kind;
  EXPECT_EQ(source.readsFailing(), kind != "StartDocument" && kind != "EndDocument") << want;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ReaderSinkThrows,
    testing::Values(ThrowCase{"StartDocument", 1}, ThrowCase{"StartSection", 1},
                    ThrowCase{"Font", 1}, ThrowCase{"Font", 2}, ThrowCase{"OpenParagraph", 1},
                    ThrowCase{"OpenParagraph", 3}, ThrowCase{"OpenSpan", 2}, ThrowCase{"Text", 1},
                    ThrowCase{"Text", 4}, ThrowCase{"Text", 5}, ThrowCase{"Tab", 1},
                    ThrowCase{"PageBreak", 1}, ThrowCase{"Field", 1}, ThrowCase{"LineBreak", 1},
                    ThrowCase{"CloseSpan", 1}, ThrowCase{"CloseParagraph", 1},
                    ThrowCase{"CloseParagraph", 3}, ThrowCase{"EndDocument", 1}),
    [](const testing::TestParamInfo<ThrowCase>& param) {
      // Test names may hold only letters and digits here, so the kind and number are joined
      // without the " #" used in messages. The names must differ, so a pair may stand in the list
      // only once.
      return std::string(param.param.kind) + std::to_string(param.param.nth);
    });

}  // namespace
}  // namespace jwhost::test
