// The ODT and DOCX writers: the XML parts against golden files written by
// hand, the package rules (ODT's mimetype entry first, stored, without an
// extra field; every entry in the manifest or the content types), the
// spooling files on every path, the style tables' bounds, and the run
// documents ending at the output limit with nothing left behind.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <stdlib.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "formats/package/docx_writer.h"
#include "formats/package/odt_writer.h"
#include "hostile_docs.h"
#include "jwhost/convert.h"
#include "jwhost/error.h"
#include "jwhost/output.h"

namespace jwhost::test {
namespace {

// Spooling files go to TMPDIR: each test points it at a folder of its own,
// so that it can see that none is left. (The tests run one at a time.)
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& name) : dir_(TempDir(name)) {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (had_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string old_;
  bool had_ = false;
};

struct Entry {
  std::string name;
  uint16_t method = 0;
  std::string data;
};

// Every entry of a zip archive, in order, through libzip.
std::vector<Entry> Unzip(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (zip == nullptr) {
    if (source) zip_source_free(source);
    ADD_FAILURE() << "not a zip archive: " << zip_error_strerror(&error);
    return {};
  }
  std::vector<Entry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    Entry e{st.name, st.comp_method, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      EXPECT_EQ(zip_fread(f, e.data.data(), e.data.size()), static_cast<zip_int64_t>(st.size));
      zip_fclose(f);
    }
    entries.push_back(std::move(e));
  }
  zip_close(zip);
  return entries;
}

// Every XML part parses (the writers put the tags of runs and spans in
// ready-made, so well-formedness is theirs to keep there).
void ExpectWellFormed(const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (!e.name.ends_with(".xml") && !e.name.ends_with(".rels")) continue;
    xmlDocPtr doc =
        xmlReadMemory(e.data.data(), static_cast<int>(e.data.size()), e.name.c_str(), nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    EXPECT_NE(doc, nullptr) << e.name << " is not well-formed";
    if (doc != nullptr) xmlFreeDoc(doc);
  }
}

const std::string* Find(const std::vector<Entry>& entries, const std::string& name) {
  for (const Entry& e : entries) {
    if (e.name == name) return &e.data;
  }
  return nullptr;
}

// One tag or stretch of text per line: the golden files are laid out so,
// and line breaks in them carry no meaning.
std::string Canonical(const std::string& xml) {
  std::string out;
  for (char c : xml) {
    if (c == '\n') continue;
    if (c == '<' && !out.empty()) out.push_back('\n');
    out.push_back(c);
  }
  return out;
}

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(JW_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A small document that touches every attribute, tab kind and leader, every
// break and field, escaping, a character XML cannot carry, and the spaces
// that readers would fold.
void Feed(ModelSink& sink) {
  const std::string roman = "Roman";
  const std::string mono = "Mono & Co";
  sink.StartDocument(DocumentInfo{"golden.jw", "JustWrite 2.0", 2});
  sink.StartSection();
  sink.Font(FontEntry{0, 0x1000, roman});
  sink.Font(FontEntry{1, 0x1031, mono});
  ParagraphFormat first;
  first.alignment = kAlignCenter;
  first.leftIndent = 720;
  first.rightIndent = 360;
  first.firstIndent = 360;
  first.lineSpacing = 360;
  first.spaceBefore = 120;
  first.spaceAfter = 240;
  first.tabs = {
      {kTabRight, 46, 2880}, {kTabDecimal, 95, 5760}, {kTabCenter, 0, 4320}, {kTabLeft, 0, 1440}};
  sink.OpenParagraph(first);
  sink.OpenSpan(CharFormat{0, 24, 0}, &roman);
  sink.Text("A <b> & \"c\"  d");
  sink.Tab();
  sink.CloseSpan();
  sink.OpenSpan(CharFormat{1, 21, kBold | kItalic | kUnderline | kStrike}, &mono);
  sink.Text("x\x01y");
  sink.CloseSpan();
  sink.OpenSpan(CharFormat{0, 24, kSuperscript}, &roman);
  sink.Text("2");
  sink.CloseSpan();
  sink.OpenSpan(CharFormat{0, 24, kSubscript}, &roman);
  sink.Text("n");
  sink.CloseSpan();
  sink.CloseParagraph();
  sink.OpenParagraph(ParagraphFormat{});
  sink.OpenSpan(CharFormat{0, 24, 0}, &roman);
  sink.Text(" lead");
  sink.LineBreak();
  sink.Text("re\xC2\xADply\xC2\xA0z");
  sink.Field(FieldKind::kPageNumber);
  sink.Field(FieldKind::kTime);
  sink.Field(FieldKind::kDate);
  sink.PageBreak();
  sink.Text("end");
  sink.CloseSpan();
  sink.CloseParagraph();
  sink.OpenParagraph(ParagraphFormat{});
  sink.CloseParagraph();
  sink.EndDocument(3);
}

template <class W>
std::string Write(const std::string& dir, void (*feed)(ModelSink&) = &Feed) {
  std::string path = dir + "/out";
  {
    std::unique_ptr<OutputTarget> out = OutputTarget::File(path);
    W writer(*out);
    feed(writer);
    out->Commit();
  }
  return ReadFile(path);
}

TEST(Odt, ContentMatchesTheGoldenFileAndThePackageKeepsItsRules) {
  std::string dir = TempDir("odt-golden-out");
  ScopedTmpDir tmp("odt-golden");
  std::vector<Entry> entries = Unzip(Write<OdtWriter>(dir));
  ASSERT_EQ(entries.size(), 5u);
  ExpectWellFormed(entries);
  // Readers recognise the package by its first bytes: the mimetype entry
  // first, stored, its name followed directly by the type.
  EXPECT_EQ(entries[0].name, "mimetype");
  EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
  EXPECT_EQ(entries[0].data, "application/vnd.oasis.opendocument.text");
  std::string raw = ReadFile(dir + "/out");
  ASSERT_GT(raw.size(), 80u);
  EXPECT_EQ(raw.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(raw[28], 0) << "extra field in the local header";
  EXPECT_EQ(raw[29], 0);
  EXPECT_EQ(raw.substr(30, 8 + 39), "mimetypeapplication/vnd.oasis.opendocument.text");

  EXPECT_EQ(Canonical(*Find(entries, "content.xml")), Canonical(Golden("odt_content.xml")));

  // Every other entry is listed in the manifest.
  const std::string* manifest = Find(entries, "META-INF/manifest.xml");
  ASSERT_NE(manifest, nullptr);
  for (const Entry& e : entries) {
    if (e.name == "mimetype" || e.name == "META-INF/manifest.xml") continue;
    EXPECT_NE(manifest->find("manifest:full-path=\"" + e.name + "\""), std::string::npos) << e.name;
  }
  const std::string* styles = Find(entries, "styles.xml");
  ASSERT_NE(styles, nullptr);
  EXPECT_NE(styles->find("fo:page-width=\"8.5000in\" fo:page-height=\"11.0000in\""),
            std::string::npos);
  EXPECT_NE(styles->find("fo:margin-top=\"1.0000in\" fo:margin-bottom=\"1.0000in\" "
                         "fo:margin-left=\"1.0000in\" fo:margin-right=\"1.0000in\""),
            std::string::npos);
  EXPECT_NE(Find(entries, "meta.xml")->find("meta:paragraph-count=\"3\""), std::string::npos);
  EXPECT_EQ(ListDir(tmp.dir()), std::vector<std::string>{}) << "a spooling file was left";
}

TEST(Docx, DocumentMatchesTheGoldenFileAndEveryPartIsTyped) {
  std::string dir = TempDir("docx-golden-out");
  ScopedTmpDir tmp("docx-golden");
  std::vector<Entry> entries = Unzip(Write<DocxWriter>(dir));
  ASSERT_EQ(entries.size(), 8u);
  ExpectWellFormed(entries);
  EXPECT_EQ(Canonical(*Find(entries, "word/document.xml")), Canonical(Golden("docx_document.xml")));
  const std::string* types = Find(entries, "[Content_Types].xml");
  ASSERT_NE(types, nullptr);
  for (const Entry& e : entries) {
    if (e.name.ends_with(".rels") || e.name == "[Content_Types].xml") continue;
    EXPECT_NE(types->find("PartName=\"/" + e.name + "\""), std::string::npos) << e.name;
  }
  // The defaults are font 0 and 12 pt; the other font and height make
  // character style R1.
  const std::string* styles = Find(entries, "word/styles.xml");
  ASSERT_NE(styles, nullptr);
  EXPECT_NE(styles->find("<w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Roman\""), std::string::npos);
  EXPECT_NE(styles->find("w:styleId=\"R1\"><w:name w:val=\"R1\"/><w:rPr><w:rFonts "
                         "w:ascii=\"Mono &amp; Co\" w:hAnsi=\"Mono &amp; Co\" w:cs=\"Mono &amp; "
                         "Co\" w:eastAsia=\"Mono &amp; Co\"/><w:sz w:val=\"21\"/>"),
            std::string::npos)
      << *styles;
  EXPECT_NE(Find(entries, "word/_rels/document.xml.rels")->find("Target=\"styles.xml\""),
            std::string::npos);
  EXPECT_NE(Find(entries, "_rels/.rels")->find("Target=\"word/document.xml\""), std::string::npos);
  EXPECT_NE(Find(entries, "docProps/core.xml"), nullptr);
  EXPECT_EQ(ListDir(tmp.dir()), std::vector<std::string>{});
}

// Distinct formats past the tables' bounds: the table stops growing and the
// formats that come after fall back as the writers' headers say.
void ManyFormats(ModelSink& sink) {
  const std::string font = "F";
  sink.StartDocument(DocumentInfo{});
  sink.Font(FontEntry{0, 0x1000, font});
  for (int i = 0; i < static_cast<int>(OdtWriter::kMaxStyles) + 3; ++i) {
    ParagraphFormat p;
    p.leftIndent = i;
    sink.OpenParagraph(p);
    sink.OpenSpan(CharFormat{0, 2 + 2 * i, 0}, &font);
    sink.Text("x");
    sink.CloseSpan();
    sink.CloseParagraph();
  }
  sink.EndDocument(OdtWriter::kMaxStyles + 3);
}

TEST(Odt, PastTheBoundParagraphsTakeStandardAndSpansNoStyle) {
  std::vector<Entry> entries = Unzip(Write<OdtWriter>(TempDir("odt-bound-out"), &ManyFormats));
  ExpectWellFormed(entries);
  const std::string& content = *Find(entries, "content.xml");
  std::string last = "style:name=\"P" + std::to_string(OdtWriter::kMaxStyles) + "\"";
  std::string beyond = "style:name=\"P" + std::to_string(OdtWriter::kMaxStyles + 1) + "\"";
  EXPECT_NE(content.find(last), std::string::npos);
  EXPECT_EQ(content.find(beyond), std::string::npos);
  EXPECT_EQ(content.find("style:name=\"T" + std::to_string(OdtWriter::kMaxStyles + 1) + "\""),
            std::string::npos);
  size_t fallback = content.rfind("<text:p text:style-name=\"Standard\"><text:span>x</text:span>");
  EXPECT_NE(fallback, std::string::npos);
  size_t count = 0;
  for (size_t at = content.find("text:style-name=\"Standard\"><text:span>");
       at != std::string::npos;
       at = content.find("text:style-name=\"Standard\"><text:span>", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u);
}

TEST(Docx, PastTheBoundRunsCarryTheirFontAndHeight) {
  std::vector<Entry> entries = Unzip(Write<DocxWriter>(TempDir("docx-bound-out"), &ManyFormats));
  ExpectWellFormed(entries);
  const std::string& styles = *Find(entries, "word/styles.xml");
  const std::string& document = *Find(entries, "word/document.xml");
  // Height 24 is the default, so one format of the loop needs no style.
  EXPECT_NE(styles.find("w:styleId=\"R" + std::to_string(DocxWriter::kMaxStyles) + "\""),
            std::string::npos);
  EXPECT_EQ(styles.find("w:styleId=\"R" + std::to_string(DocxWriter::kMaxStyles + 1) + "\""),
            std::string::npos);
  std::string lastHeight = std::to_string(2 + 2 * (OdtWriter::kMaxStyles + 2));
  EXPECT_NE(document.find("<w:rPr><w:sz w:val=\"" + lastHeight + "\"/>"), std::string::npos);
}

// Parts of several deflate chunks (DeflateSpool::kChunk) read back whole:
// the chunks, deflated side by side, join into one stream with the right
// CRC (libzip checks it as it reads).
void LongDocument(ModelSink& sink) {
  const std::string font = "Roman";
  sink.StartDocument(DocumentInfo{});
  sink.Font(FontEntry{0, 0x1000, font});
  std::string line;
  for (int i = 0; i < 20000; ++i) {
    sink.OpenParagraph(ParagraphFormat{});
    sink.OpenSpan(CharFormat{0, 24, static_cast<uint8_t>(i % 4)}, &font);
    line =
        "paragraph " + std::to_string(i) + " <&> " + std::string(static_cast<size_t>(i % 97), 'x');
    sink.Text(line);
    sink.CloseSpan();
    sink.CloseParagraph();
  }
  sink.EndDocument(20000);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Package, PartsOfManyChunksReadBackWhole) {
  std::vector<Entry> odt = Unzip(Write<OdtWriter>(TempDir("chunks-odt"), &LongDocument));
  ExpectWellFormed(odt);
  const std::string& content = *Find(odt, "content.xml");
  EXPECT_GT(content.size(), 4 * DeflateSpool::kChunk);
  EXPECT_EQ(Count(content, "<text:p "), 20000u);
  EXPECT_EQ(Count(content, "paragraph 19999 &lt;&amp;&gt; "), 1u);
  std::vector<Entry> docx = Unzip(Write<DocxWriter>(TempDir("chunks-docx"), &LongDocument));
  ExpectWellFormed(docx);
  const std::string& document = *Find(docx, "word/document.xml");
  EXPECT_GT(document.size(), 4 * DeflateSpool::kChunk);
  EXPECT_EQ(Count(document, "<w:p>"), 20000u);
  EXPECT_EQ(Count(document, ">paragraph 12345 &lt;&amp;&gt; "), 1u);
}

// A writer that goes before the document ends (a failure further up) takes
// its spooling files with it, and the output never appears.
TEST(Package, AnAbandonedDocumentLeavesNoFile) {
  for (const char* format : {"odt", "docx"}) {
    std::string dir = TempDir(std::string("abandon-out-") + format);
    ScopedTmpDir tmp(std::string("abandon-") + format);
    {
      std::unique_ptr<OutputTarget> out = OutputTarget::File(dir + "/out");
      ConvertOptions options;
      options.format = FindFormat(format);
      std::unique_ptr<ModelSink> writer = options.format->makeWriter(*out, options);
      writer->StartDocument(DocumentInfo{});
      writer->OpenParagraph(ParagraphFormat{});
      writer->Text("never finished");
      EXPECT_FALSE(ListDir(tmp.dir()).empty()) << format << ": the body is spooled";
    }
    EXPECT_EQ(ListDir(tmp.dir()), std::vector<std::string>{}) << format;
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{}) << format;
  }
}

// Run documents of a few hundred bytes end at the output limit, which
// counts the writers' markup, and leave neither output nor spooling file.
TEST(Package, RunDocumentsEndAtTheOutputLimitAndLeaveNothing) {
  struct Case {
    uint32_t count;
    uint8_t byte;
  };
  // (The read-back tests take the 200,000,000 and 400,000,000 runs; here
  // ten times the limit is enough, and quick under the sanitizers.)
  for (const Case& c : {Case{5000000, 13}, Case{40000000, 'a'}}) {
    std::vector<uint8_t> doc = RunDocument(c.count, c.byte);
    EXPECT_LT(doc.size(), 1000u);
    for (const char* format : {"odt", "docx"}) {
      std::string dir = TempDir(std::string("limit-out-") + format);
      ScopedTmpDir tmp(std::string("limit-") + format);
      WriteFile(dir + "/run.jw", doc);
      ConvertOptions options;
      options.format = FindFormat(format);
      options.maxOutput = 4 << 20;
      try {
        ConvertDocument(dir + "/run.jw", dir + "/out", options);
        ADD_FAILURE() << format << " " << c.count << ": no output-limit error";
      } catch (const HostError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kOutputLimit) << e.what();
      }
      EXPECT_EQ(ListDir(dir), std::vector<std::string>{"run.jw"}) << format;
      EXPECT_EQ(ListDir(tmp.dir()), std::vector<std::string>{}) << format;
    }
  }
}

}  // namespace
}  // namespace jwhost::test
