// The librevenge importer interface: detection and parsing over librevenge's
// own streams (file, string) and over streams that cannot seek or deliver
// little at a time, read back through librevenge's text and raw generators.
#include "jwhost/importer.h"

#include <gtest/gtest.h>
#include <librevenge-generators/librevenge-generators.h>
#include <librevenge-stream/librevenge-stream.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "jwhost/convert.h"
#include "jwwriter/rle.h"

namespace jwhost::test {
namespace {

using librevenge::RVNGInputStream;

// A stream over bytes in memory that can refuse to seek (as a pipe) and
// deliver at most `piece` bytes a read.
class TestStream : public RVNGInputStream {
 public:
  // `piece` caps every read whatever the caller asks for; `seekable` false makes every seek fail,
  // even one to the current position.
  TestStream(std::vector<uint8_t> bytes, bool seekable, unsigned long piece)
      : bytes_(std::move(bytes)), seekable_(seekable), piece_(piece) {}
  bool isStructured() override { return false; }
  unsigned subStreamCount() override { return 0; }
  const char* subStreamName(unsigned) override { return nullptr; }
  bool existsSubStream(const char*) override { return false; }
  RVNGInputStream* getSubStreamByName(const char*) override { return nullptr; }
  RVNGInputStream* getSubStreamById(unsigned) override { return nullptr; }
  // Gives the least of the request, the piece size and the bytes left: with 20 bytes left and a
  // piece of 7, large requests get 7, 7, 6 and then null with a count of 0. The pointer leads
  // straight into bytes_, which is not changed after construction, so it stays valid as long as
  // the stream.
  const unsigned char* read(unsigned long numBytes, unsigned long& numBytesRead) override {
    numBytesRead = std::min({numBytes, piece_, static_cast<unsigned long>(bytes_.size() - pos_)});
    const unsigned char* at = bytes_.data() + pos_;
    pos_ += numBytesRead;
    return numBytesRead ? at : nullptr;
  }
  int seek(long offset, librevenge::RVNG_SEEK_TYPE type) override {
    ++seeks;
    if (!seekable_) return -1;
    // The last branch is for a seek from the end, where the offset has to be zero or negative: -10
    // in a stream of 100 bytes leads to 90.
    long base = type == librevenge::RVNG_SEEK_SET   ? 0
                : type == librevenge::RVNG_SEEK_CUR ? static_cast<long>(pos_)
                                                    : static_cast<long>(bytes_.size());
    // The position just past the last byte is allowed. A refused seek leaves pos_ untouched.
    if (base + offset < 0 || base + offset > static_cast<long>(bytes_.size())) return -1;
    pos_ = static_cast<size_t>(base + offset);
    return 0;
  }
  long tell() override { return static_cast<long>(pos_); }
  // True as soon as the last byte is delivered, without a failed read first.
  bool isEnd() override { return pos_ >= bytes_.size(); }
  int seeks = 0;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  bool seekable_;
  unsigned long piece_;
};

// Spaces, a run of them, tabs, a line break, a page break, attributes,
// two rulers and a character above 127.
std::vector<uint8_t> Letter() {
  jwt::ContentBuilder content(2);
  // Holds four paragraphs: the first up to "bold", the one with the line and page breaks, an empty
  // one from the two paragraph ends in a row, and "last", which has no paragraph end of its own.
  // The tests below count on exactly one tab, one line break and one page break. In the string
  // literals a hex escape runs on over any hex digits, so the character after one must not be 0-9
  // or a-f.
  content.Text("Dear  Sir")
      .Special(1)
      .Attr(2, true)
      .Text("bold")
      .Attr(2, false)
      .Ruler(3)
      .ParagraphEnd()
      .Text("caf\xE9 \x82quoted\x93")
      .Special(3)
      .Text("second line")
      .Special(4)
      .Text("after the page")
      .ParagraphEnd()
      .ParagraphEnd()
      .Text("last");
  return Document(content);
}

// What jwconv's own text writer makes of a document.
std::string TextOf(const std::vector<uint8_t>& doc) {
  std::string path = TempDir("importer-text") + "/out.txt";
  MemorySource source(doc, "doc");
  std::unique_ptr<OutputTarget> out = OutputTarget::File(path);
  ConvertSource(source, *out, ConvertOptions(), CharDecoder());
  // The target is still alive when the file is read on the next line, so the text has to be in
  // place through Commit, not through the destructor.
  out->Commit();
  return ReadFile(path);
}

enum class Kind { kFile, kString, kUnseekable, kShortReads, kUnseekableShortReads };

// Wraps the same bytes in each kind of stream. A piece of 7 is less than the 12 bytes of a
// document header, so even the header takes at least two reads, and code that takes one read for
// the full amount fails here.
std::unique_ptr<RVNGInputStream> Open(Kind kind, const std::vector<uint8_t>& doc) {
  switch (kind) {
    case Kind::kFile: {
      std::string path = TempDir("importer-file") + "/doc.jw";
      WriteFile(path, doc);
      return std::make_unique<librevenge::RVNGFileStream>(path.c_str());
    }
    case Kind::kString:
      return std::make_unique<librevenge::RVNGStringStream>(doc.data(),
                                                            static_cast<unsigned>(doc.size()));
    case Kind::kUnseekable:
      return std::make_unique<TestStream>(doc, false, 4096);
    case Kind::kShortReads:
      return std::make_unique<TestStream>(doc, true, 7);
    case Kind::kUnseekableShortReads:
      return std::make_unique<TestStream>(doc, false, 7);
  }
  // Reached only with a value outside the enum. The switch has no default, so a compiler can warn
  // when a new Kind lacks a case.
  return nullptr;
}

// Parses into librevenge's raw generator, which prints every call indented
// by its depth, and returns what it printed.
std::string RawOf(RVNGInputStream* input, JWDocument::Result& result) {
  // From here to GetCapturedStdout the process's standard output is redirected; the two calls have
  // to stay paired. The parse result goes out through the reference because the return value is
  // the printed text.
  testing::internal::CaptureStdout();
  {
    // The inner scope destroys the generator before the capture ends, so whatever it still prints
    // then is included.
    librevenge::RVNGRawTextGenerator raw(false);
    result = JWDocument::parse(input, &raw);
  }
  // Output waiting in the stdio buffer has to reach the redirected stream before it is read back.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  // Moves on by one character after a hit, so overlapping hits count too. Callers include the
  // opening parenthesis to match a whole call name.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Every element the raw generator saw opened was closed, and the document
// ended: the last call is endDocument at depth 0.
void ExpectBalanced(const std::string& raw) {
  EXPECT_EQ(Count(raw, "startDocument("), 1u);
  EXPECT_EQ(Count(raw, "openPageSpan("), Count(raw, "closePageSpan("));
  EXPECT_EQ(Count(raw, "openSection("), Count(raw, "closeSection("));
  EXPECT_EQ(Count(raw, "openParagraph("), Count(raw, "closeParagraph("));
  EXPECT_EQ(Count(raw, "openSpan("), Count(raw, "closeSpan("));
  // "endDocument()" and its newline are 14 characters, so a valid log has at least 15. The check
  // also keeps size() - 2 below from wrapping round on an empty log. As an ASSERT in a helper it
  // leaves only this function, not the calling test.
  ASSERT_GE(raw.size(), 15u);
  // Starting the search at size() - 2 skips the final newline and finds the one before the last
  // line. The comparison has no leading spaces, so an indented endDocument, one at a depth above
  // 0, fails.
  EXPECT_EQ(raw.substr(raw.rfind('\n', raw.size() - 2) + 1), "endDocument()\n");
}

class ImporterStreams : public testing::TestWithParam<Kind> {};

// The text through librevenge's text generator is the text jwconv writes,
// whatever stream it comes from; only the page break differs: librevenge
// has no page break inside a paragraph, so the break starts a new paragraph
// (a new line) where jwconv writes a form feed.
TEST_P(ImporterStreams, TextGeneratorGivesTheConvertersText) {
  std::vector<uint8_t> doc = Letter();
  std::unique_ptr<RVNGInputStream> input = Open(GetParam(), doc);
  librevenge::RVNGString text;
  {
    librevenge::RVNGTextTextGenerator generator(text);
    ASSERT_EQ(JWDocument::parse(input.get(), &generator), JWDocument::RESULT_OK);
  }
  std::string want = TextOf(doc);
  // Checked before the replacement, which would otherwise hide a missing or an extra form feed.
  ASSERT_EQ(std::count(want.begin(), want.end(), '\f'), 1);
  std::replace(want.begin(), want.end(), '\f', '\n');
  EXPECT_EQ(std::string(text.cstr()), want);
  // Compares with fixed UTF-8 as well, since the importer and the converter could agree on the
  // same wrong decoding: byte E9 becomes C3 A9, 82 becomes E2 80 9A and 93 becomes E2 80 9C.
  EXPECT_NE(std::string(text.cstr()).find("caf\xC3\xA9 \xE2\x80\x9Aquoted\xE2\x80\x9C"),
            std::string::npos);
}

TEST_P(ImporterStreams, RawGeneratorSeesABalancedDocument) {
  std::vector<uint8_t> doc = Letter();
  std::unique_ptr<RVNGInputStream> input = Open(GetParam(), doc);
  JWDocument::Result result;
  std::string raw = RawOf(input.get(), result);
  ASSERT_EQ(result, JWDocument::RESULT_OK);
  ExpectBalanced(raw);
  // Letter() has four paragraphs, the empty one included; splitting the second at its page break
  // makes five.
  EXPECT_EQ(Count(raw, "openParagraph("), 5u);  // the page break starts a paragraph
  EXPECT_EQ(Count(raw, "insertTab("), 1u);
  EXPECT_EQ(Count(raw, "insertLineBreak("), 1u);
  EXPECT_NE(raw.find("fo:font-weight: bold"), std::string::npos);
  EXPECT_NE(raw.find("fo:break-before: page"), std::string::npos);
}

TEST_P(ImporterStreams, DetectionGivesFamilyVersionAndConfidence) {
  std::unique_ptr<RVNGInputStream> input = Open(GetParam(), Letter());
  // Both start values differ from the expected ones, so the test passes only if isSupported writes
  // them. The version 2 comes from BaseSpec().
  JWDocument::Family family = JWDocument::FAMILY_UNKNOWN;
  int version = -1;
  EXPECT_EQ(JWDocument::isSupported(input.get(), &family, &version), JWDocument::CONFIDENCE_HIGH);
  EXPECT_EQ(family, JWDocument::FAMILY_JUSTWRITE);
  EXPECT_EQ(version, 2);
}

// Each of the three TEST_P bodies above runs once per kind, 15 tests in all; a new Kind has to be
// added here as well as in Open().
INSTANTIATE_TEST_SUITE_P(Importer, ImporterStreams,
                         testing::Values(Kind::kFile, Kind::kString, Kind::kUnseekable,
                                         Kind::kShortReads, Kind::kUnseekableShortReads));

// Detection leaves a seekable stream where it stood, so that a host can
// ask several importers in turn.
TEST(Importer, DetectionPutsASeekableStreamBack) {
  std::vector<uint8_t> doc = Letter();
  librevenge::RVNGStringStream input(doc.data(), static_cast<unsigned>(doc.size()));
  // Position 100 is past the header and is not 0, so simply rewinding to the start would fail the
  // tell() check, and detection has to find the header although the stream stands behind it.
  input.seek(100, librevenge::RVNG_SEEK_SET);
  EXPECT_EQ(JWDocument::isSupported(&input), JWDocument::CONFIDENCE_HIGH);
  EXPECT_EQ(input.tell(), 100);
}

TEST(Importer, DetectionOfOtherInputs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    JWDocument::Confidence confidence;
    int version;
  };
  // Byte 8 carries the version. Twelve bytes with a plausible header and nothing after them earn
  // only low confidence, yet the version is still reported.
  std::vector<uint8_t> headerOnly(12, 0);
  headerOnly[8] = 3;
  std::vector<uint8_t> badVersion = Letter();
  badVersion[8] = 9;
  // Only one byte differs from a document detected with high confidence, so it alone causes the
  // refusal.
  std::vector<uint8_t> nonZero = Letter();
  nonZero[10] = 1;
  const std::string textFile = "# a text file, longer than a document header\n";
  const Case cases[] = {
      {"empty", {}, JWDocument::CONFIDENCE_NONE, -1},
      {"text", std::vector<uint8_t>(textFile.begin(), textFile.end()), JWDocument::CONFIDENCE_NONE,
       -1},
      {"header of 12 bytes, version 3", headerOnly, JWDocument::CONFIDENCE_LOW, 3},
      {"version byte 9", badVersion, JWDocument::CONFIDENCE_NONE, -1},
      {"header byte 10 not zero", nonZero, JWDocument::CONFIDENCE_NONE, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    librevenge::RVNGStringStream input(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    // Starts from the opposite of what a refusal reports, so the cases with no confidence prove
    // that family and version are reset to unknown and -1, not just left alone.
    JWDocument::Family family = JWDocument::FAMILY_JUSTWRITE;
    int version = 99;
    EXPECT_EQ(JWDocument::isSupported(&input, &family, &version), c.confidence);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(family, c.version < 0 ? JWDocument::FAMILY_UNKNOWN : JWDocument::FAMILY_JUSTWRITE);
  }
  // A null stream is an answer of "none", not a crash, and the family and version pointers may be
  // left out.
  EXPECT_EQ(JWDocument::isSupported(nullptr), JWDocument::CONFIDENCE_NONE);
}

TEST(Importer, FailuresAreResults) {
  std::vector<uint8_t> doc = Letter();
  // Keeps the header whole, so the format is recognised and the failure comes later, as a parse
  // error and not as an unsupported format. Letter() has to stay at least 320 bytes long for this
  // range to be valid.
  std::vector<uint8_t> cut(doc.begin(), doc.begin() + 320);
  const std::string textFile = "not a document at all, but long enough to be read\n";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* encoding;
    JWDocument::Result result;
  };
  const Case cases[] = {
      {"text file", std::vector<uint8_t>(textFile.begin(), textFile.end()), nullptr,
       JWDocument::RESULT_UNSUPPORTED_FORMAT},
      {"empty", {}, nullptr, JWDocument::RESULT_UNSUPPORTED_FORMAT},
      {"cut short", cut, nullptr, JWDocument::RESULT_PARSE_ERROR},
      {"unknown code page", doc, "NO-SUCH-CODE-PAGE", JWDocument::RESULT_UNSUPPORTED_ENCODING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    librevenge::RVNGStringStream input(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    librevenge::RVNGString text;
    librevenge::RVNGTextTextGenerator generator(text);
    EXPECT_EQ(JWDocument::parse(&input, &generator, c.encoding), c.result);
    // None of these failures lets text through to the generator, not even for the document that is
    // cut short.
    EXPECT_STREQ(text.cstr(), "");
  }
  librevenge::RVNGString text;
  librevenge::RVNGTextTextGenerator generator(text);
  // The two null arguments give different results: a missing input is a file access error, a
  // missing generator an unknown error.
  EXPECT_EQ(JWDocument::parse(nullptr, &generator), JWDocument::RESULT_FILE_ACCESS_ERROR);
  librevenge::RVNGStringStream input(doc.data(), static_cast<unsigned>(doc.size()));
  EXPECT_EQ(JWDocument::parse(&input, nullptr), JWDocument::RESULT_UNKNOWN_ERROR);
  EXPECT_STREQ(JWDocument::resultName(JWDocument::RESULT_PARSE_ERROR), "parse error");
}

// The importer's work is the librevenge bridge's module; where it cannot be
// loaded, a document is no document and its parse fails, sending nothing
// (in a process of its own, whose module is looked for in an empty folder).
TEST(ImporterDeathTest, WithoutItsModuleNothingIsSupported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string empty = testing::TempDir() + "jwhost-no-modules";
  EXPECT_EXIT(
      {
        std::filesystem::create_directories(empty);
        ::setenv("JWHOST_MODULE_DIR", empty.c_str(), 1);
        std::vector<uint8_t> doc = Letter();
        librevenge::RVNGStringStream input(doc.data(), static_cast<unsigned>(doc.size()));
        JWDocument::Family family = JWDocument::FAMILY_JUSTWRITE;
        int version = 99;
        const bool none =
            JWDocument::isSupported(&input, &family, &version) == JWDocument::CONFIDENCE_NONE &&
            family == JWDocument::FAMILY_UNKNOWN && version == -1;
        librevenge::RVNGString text;
        librevenge::RVNGTextTextGenerator generator(text);
        const bool failed =
            JWDocument::parse(&input, &generator) == JWDocument::RESULT_UNKNOWN_ERROR &&
            text.size() == 0;
        std::exit(none && failed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Importer, EncodingChoosesTheCodePage) {
  jwt::ContentBuilder content(2);
  // Both bytes are needed to tell the three code pages apart: E9 is e acute in Windows-1252 and in
  // ISO-8859-2, and only 82 separates those two. The expected newline comes from the end of the
  // paragraph, not from the content.
  content.Text("\x82\xE9");
  std::vector<uint8_t> doc = Document(content);
  struct Case {
    const char* encoding;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, "\xE2\x80\x9A\xC3\xA9\n"},   // Windows-1252: low quotation mark, e acute
      {"CP437", "\xC3\xA9\xCE\x98\n"},       // e acute, capital theta
      {"ISO-8859-2", "\xC2\x82\xC3\xA9\n"},  // a control character, e acute
  };
  for (const Case& c : cases) {
    // The trace needs a real string, and a null encoding stands for the default code page.
    SCOPED_TRACE(c.encoding ? c.encoding : "default");
    librevenge::RVNGStringStream input(doc.data(), static_cast<unsigned>(doc.size()));
    librevenge::RVNGString text;
    {
      librevenge::RVNGTextTextGenerator generator(text);
      ASSERT_EQ(JWDocument::parse(&input, &generator, c.encoding), JWDocument::RESULT_OK);
    }
    EXPECT_STREQ(text.cstr(), c.text);
  }
}

// Counts the text instead of keeping it.
class CountingGenerator : public librevenge::RVNGTextTextGenerator {
 public:
  // The base class wants a string to write to. The overrides below do not call the base versions,
  // so text and paragraphs add nothing to it and memory use stays small however long the output
  // is.
  explicit CountingGenerator(librevenge::RVNGString& unused)
      : librevenge::RVNGTextTextGenerator(unused) {}
  void insertText(const librevenge::RVNGString& text) override { bytes += text.size(); }
  void openParagraph(const librevenge::RVNGPropertyList&) override { ++open; }
  void closeParagraph() override { --open; }
  void openSpan(const librevenge::RVNGPropertyList&) override { ++open; }
  void closeSpan() override { --open; }
  void startDocument(const librevenge::RVNGPropertyList&) override { ++open; }
  void endDocument() override { --open; }
  uint64_t bytes = 0;
  // One counter for document, paragraphs and spans together: 0 at the end means as many closes as
  // opens, but says nothing about their order.
  int open = 0;
};

// A run that expands to 32 Mi characters is cut at the output
// limit; the paragraph and span it was in are closed and the document ended.
TEST(Importer, OutputLimitEndsTheDocumentClosed) {
  jwt::DocumentSpec spec = BaseSpec();
  jwt::ContentBuilder content(3);
  content.Text("x");
  // Fill has to run before the tweaks below, which need a text block for front() to return.
  content.Fill(spec);
  const uint32_t count = 1u << 25;
  // One run element: the byte EE, the count in groups, then the byte to repeat. It replaces the
  // coded form of "x", so a few bytes stand for 33,554,432 characters.
  std::vector<uint8_t> coded = {0xEE};
  std::vector<uint8_t> groups = jwt::RleCountGroups(count);
  coded.insert(coded.end(), groups.begin(), groups.end());
  coded.push_back('a');
  spec.text.front().tweak.coded = coded;
  // The length is that of the expanded text, not of the few coded bytes, so it agrees with the
  // run.
  spec.text.front().tweak.length = static_cast<int32_t>(count);
  std::vector<uint8_t> doc = jwt::WriteDocument(spec);

  librevenge::RVNGStringStream input(doc.data(), static_cast<unsigned>(doc.size()));
  librevenge::RVNGString unused;
  CountingGenerator generator(unused);
  // 1,048,576 bytes, a 32nd of what the run would give, so the parse cannot reach the end of the
  // text before the limit.
  const uint64_t limit = 1u << 20;
  EXPECT_EQ(JWDocument::parse(&input, &generator, nullptr, limit), JWDocument::RESULT_OUTPUT_LIMIT);
  EXPECT_EQ(generator.open, 0);
  // The cut need not fall on the exact byte, so the bounds leave a margin of kMaxTextPiece * 4 on
  // either side. The lower bound catches output that stops far too early. The arithmetic is
  // unsigned, so the margin has to stay below the limit or the subtraction wraps round.
  EXPECT_GE(generator.bytes, limit - kMaxTextPiece * 4);
  EXPECT_LE(generator.bytes, limit + kMaxTextPiece * 4);
}

}  // namespace
}  // namespace jwhost::test
