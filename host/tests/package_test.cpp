// The ODT and DOCX writers: the XML parts against golden files written by
// hand, the package rules (ODT's mimetype entry first, stored, without an
// extra field; every entry in the manifest or the content types), the
// spooling files on every path, the style tables' bounds, and the run
// documents ending at the output limit with nothing left behind.
#include "formats/package/package.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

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
  // The paragraph formats are named styles; tab positions are taken from
  // the left indent (0.5 in).
  EXPECT_NE(styles->find("<style:style style:name=\"Format_20_1\" style:display-name=\"Format "
                         "1\" style:family=\"paragraph\" style:parent-style-name=\"Standard\" "
                         "style:class=\"text\">"),
            std::string::npos)
      << *styles;
  EXPECT_NE(styles->find("<style:tab-stop style:position=\"1.5000in\" style:type=\"right\""),
            std::string::npos);
  EXPECT_NE(styles->find("style:font-name=\"Times New Roman\""), std::string::npos);
  EXPECT_NE(Find(entries, "meta.xml")->find("meta:paragraph-count=\"3\""), std::string::npos);
  EXPECT_EQ(ListDir(tmp.dir()), std::vector<std::string>{}) << "a spooling file was left";
}

TEST(Docx, DocumentMatchesTheGoldenFileAndEveryPartIsTyped) {
  std::string dir = TempDir("docx-golden-out");
  ScopedTmpDir tmp("docx-golden");
  std::vector<Entry> entries = Unzip(Write<DocxWriter>(dir));
  // The parts of a package, and word/fontTable.xml.
  ASSERT_EQ(entries.size(), 9u);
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
  // Font 0, "Roman", by the font table's family.
  EXPECT_NE(styles->find("<w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\""),
            std::string::npos);
  // The paragraph's format is a paragraph style, which the paragraph names.
  EXPECT_NE(styles->find("<w:style w:type=\"paragraph\" w:customStyle=\"1\" "
                         "w:styleId=\"P1\"><w:name w:val=\"Format 1\"/><w:basedOn "
                         "w:val=\"Normal\"/><w:qFormat/><w:pPr><w:tabs><w:tab w:val=\"right\" "
                         "w:leader=\"dot\" w:pos=\"2880\"/>"),
            std::string::npos)
      << *styles;
  // The font table: each family with its face, generic family and pitch.
  const std::string* fonts = Find(entries, "word/fontTable.xml");
  ASSERT_NE(fonts, nullptr);
  EXPECT_NE(fonts->find("<w:font w:name=\"Times New Roman\"><w:altName w:val=\"Liberation "
                        "Serif\"/><w:family w:val=\"roman\"/><w:pitch w:val=\"variable\"/>"),
            std::string::npos)
      << *fonts;
  EXPECT_NE(fonts->find("<w:font w:name=\"Mono &amp; Co\"><w:altName w:val=\"Liberation "
                        "Mono\"/><w:family w:val=\"modern\"/><w:pitch w:val=\"fixed\"/>"),
            std::string::npos)
      << *fonts;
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
  // The paragraph formats are named styles of styles.xml.
  const std::string& styles = *Find(entries, "styles.xml");
  std::string last = "style:name=\"Format_20_" + std::to_string(OdtWriter::kMaxStyles) + "\"";
  std::string beyond = "style:name=\"Format_20_" + std::to_string(OdtWriter::kMaxStyles + 1) + "\"";
  EXPECT_NE(styles.find(last), std::string::npos);
  EXPECT_EQ(styles.find(beyond), std::string::npos);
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

// Feed with the fonts the other way round: font 0, the document's default
// that runs and styles leave out, is now "Mono & Co".
void FeedOtherDefault(ModelSink& sink) {
  const std::string roman = "Roman";
  const std::string mono = "Mono & Co";
  sink.StartDocument(DocumentInfo{});
  sink.Font(FontEntry{0, 0x1031, mono});
  sink.Font(FontEntry{1, 0x1000, roman});
  ParagraphFormat p;
  p.leftIndent = 1;
  sink.OpenParagraph(p);
  sink.OpenSpan(CharFormat{1, 24, kBold}, &roman);
  sink.Text("roman");
  sink.CloseSpan();
  sink.OpenSpan(CharFormat{0, 21, 0}, &mono);
  sink.Text("mono");
  sink.CloseSpan();
  sink.CloseParagraph();
  sink.EndDocument(1);
}

// Thousands of distinct run formats, each with a font of a long name of its
// own: more markup than any bound a thread's cache may keep.
void ManyLongFonts(ModelSink& sink) {
  sink.StartDocument(DocumentInfo{});
  std::string name;
  sink.OpenParagraph(ParagraphFormat{});
  for (int i = 0; i < 6000; ++i) {
    name = "Font " + std::to_string(i) + " " + std::string(300, static_cast<char>('a' + i % 26));
    sink.OpenSpan(
        CharFormat{static_cast<uint32_t>(i + 1), 20 + 2 * (i % 7), static_cast<uint8_t>(i % 64)},
        &name);
    sink.Text("x");
    sink.CloseSpan();
  }
  sink.CloseParagraph();
  sink.EndDocument(1);
}

// One font whose name alone is larger than the cache's whole bound.
void OneHugeFont(ModelSink& sink) {
  const std::string huge = "Huge <" + std::string(MarkupCache::kBytes + 1000, 'h') + ">";
  sink.StartDocument(DocumentInfo{});
  sink.Font(FontEntry{0, 0x1000, "Roman"});
  sink.OpenParagraph(ParagraphFormat{});
  sink.OpenSpan(CharFormat{7, 30, kItalic}, &huge);
  sink.Text("big");
  sink.CloseSpan();
  sink.CloseParagraph();
  sink.EndDocument(1);
}

// The writers keep markup per thread across documents (MarkupCache) and
// deflate the fixed parts once. Every package is the same bytes as the one
// written by a thread that kept nothing, whatever documents the thread wrote
// before, in whichever order, and however full their markup left its cache;
// and the cache stays within its bounds after each.
template <class W>
void ExpectPackagesIndependentOfTheDocumentsBefore(const char* format) {
  struct Doc {
    const char* name;
    void (*feed)(ModelSink&);
  };
  const std::vector<Doc> docs = {{"golden", &Feed},
                                 {"other default font", &FeedOtherDefault},
                                 {"past the tables' bounds", &ManyFormats},
                                 {"many long fonts", &ManyLongFonts},
                                 {"one huge font", &OneHugeFont}};
  std::string dir = TempDir(std::string("cache-") + format);
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  MarkupCache& cache = MarkupCache::ForThread();
  std::vector<std::string> alone;
  for (const Doc& d : docs) {
    cache.Clear();
    alone.push_back(Write<W>(dir, d.feed));
    EXPECT_LE(cache.entries(), MarkupCache::kEntries) << format << ", " << d.name;
    EXPECT_LE(cache.bytes(), MarkupCache::kBytes) << format << ", " << d.name;
  }
  ExpectWellFormed(Unzip(alone[3]));
  // The name too large to keep is written all the same, escaped.
  std::vector<Entry> huge = Unzip(alone[4]);
  ExpectWellFormed(huge);
  const std::string escaped = "Huge &lt;" + std::string(MarkupCache::kBytes + 1000, 'h') + "&gt;";
  bool named = false;
  for (const Entry& e : huge) named = named || e.data.find(escaped) != std::string::npos;
  EXPECT_TRUE(named) << format;
  for (const std::vector<size_t>& order :
       {std::vector<size_t>{0, 1, 0, 2, 0, 3, 1, 4, 0, 1}, std::vector<size_t>{4, 3, 2, 1, 0, 2}}) {
    for (size_t i : order) {
      EXPECT_TRUE(Write<W>(dir, docs[i].feed) == alone[i])
          << format << ": " << docs[i].name << " differs after other documents";
      EXPECT_LE(cache.entries(), MarkupCache::kEntries);
      EXPECT_LE(cache.bytes(), MarkupCache::kBytes);
    }
  }
  ::unsetenv("SOURCE_DATE_EPOCH");
}

TEST(Package, PackagesDoNotDependOnTheDocumentsTheThreadWroteBefore) {
  ExpectPackagesIndependentOfTheDocumentsBefore<OdtWriter>("odt");
  ExpectPackagesIndependentOfTheDocumentsBefore<DocxWriter>("docx");
}

// A document that ends with a count of paragraphs of the test's choosing:
// the properties part (meta.xml, docProps/app.xml) says it.
uint64_t gParagraphs = 0;
void FeedCount(ModelSink& sink) {
  sink.StartDocument(DocumentInfo{});
  sink.OpenParagraph(ParagraphFormat{});
  sink.Text("p");
  sink.CloseParagraph();
  sink.EndDocument(gParagraphs);
}

// The small parts that the thread keeps deflated by their XML stay within
// their bound over more distinct parts than it, each still its own.
TEST(Package, SmallPartsKeptDeflatedStayWithinTheirBound) {
  std::string dir = TempDir("small-parts");
  for (const char* format : {"odt", "docx"}) {
    for (gParagraphs = 0; gParagraphs < 3 * DeflatedParts::kParts; ++gParagraphs) {
      std::vector<Entry> entries =
          Unzip(std::string(format) == "odt" ? Write<OdtWriter>(dir, &FeedCount)
                                             : Write<DocxWriter>(dir, &FeedCount));
      const std::string* part =
          Find(entries, std::string(format) == "odt" ? "meta.xml" : "docProps/app.xml");
      ASSERT_NE(part, nullptr);
      std::string count = std::to_string(gParagraphs);
      EXPECT_NE(part->find(std::string(format) == "odt" ? "meta:paragraph-count=\"" + count + "\""
                                                        : "<Paragraphs>" + count + "</Paragraphs>"),
                std::string::npos)
          << format << " " << *part;
      EXPECT_LE(DeflatedParts::ForThread().size(), DeflatedParts::kParts);
    }
  }
}

// The descriptors this process has open.
size_t OpenDescriptors() { return ListDir("/proc/self/fd").size(); }

// A writer that goes before the document ends (a failure further up) takes
// its spool with it, and the output never appears. Nothing is ever named in
// TMPDIR: the body is spooled in memory, then in an unnamed file.
TEST(Package, AnAbandonedDocumentLeavesNoFile) {
  for (const char* format : {"odt", "docx"}) {
    std::string dir = TempDir(std::string("abandon-out-") + format);
    ScopedTmpDir tmp(std::string("abandon-") + format);
    size_t before = OpenDescriptors();
    {
      std::unique_ptr<OutputTarget> out = OutputTarget::File(dir + "/out");
      ConvertOptions options;
      options.format = FindFormat(format);
      std::unique_ptr<ModelSink> writer = options.format->makeWriter(*out, options);
      writer->StartDocument(DocumentInfo{});
      writer->OpenParagraph(ParagraphFormat{});
      writer->Text("never finished");
      EXPECT_EQ(ListDir(tmp.dir()), std::vector<std::string>{}) << format;
    }
    EXPECT_EQ(ListDir(tmp.dir()), std::vector<std::string>{}) << format;
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{}) << format;
    EXPECT_EQ(OpenDescriptors(), before) << format;
  }
}

// Bytes that deflate poorly (so that little of them fits the spool's
// memory), seeded.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (seed >> 24) % 26);
  }
  return s;
}

std::string Inflate(const std::string& deflated, size_t size) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(size + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// A spool past its memory goes on in an unnamed file: the chunks, deflated
// by the pool and by the writer's thread, read back in order from memory
// and file into one stream of the bytes written, with their CRC; nothing is
// named in TMPDIR, and the file is closed with the spool. Spools one after
// another in a thread reuse its buffers and keep the same results.
TEST(Package, ASpoolPastItsMemoryReadsBackWholeFromAnUnnamedFile) {
  ScopedTmpDir tmp("spool");
  size_t before = OpenDescriptors();
  for (size_t limit : {size_t{0}, size_t{100000}, Spool::kMemory}) {
    for (int round = 0; round < 2; ++round) {
      std::string data = Noise(5 * DeflateSpool::kChunk + 12345, static_cast<uint32_t>(limit) + 7);
      DeflateSpool spool(limit);
      // Writes of every size, so that chunks are cut mid-write.
      for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1) {
        spool.Write(data.data() + at, std::min(step, data.size() - at));
      }
      spool.Finish(true);
      EXPECT_EQ(spool.spool().spilled(), limit < spool.result().compressedSize) << limit;
      EXPECT_EQ(ListDir(tmp.dir()), std::vector<std::string>{});
      std::string deflated(spool.spool().size(), '\0');
      ASSERT_TRUE(spool.spool().Read(0, deflated.data(), deflated.size()));
      EXPECT_EQ(spool.result().compressedSize, deflated.size());
      EXPECT_EQ(spool.result().size, data.size());
      EXPECT_EQ(spool.result().crc, crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                          static_cast<uInt>(data.size())));
      EXPECT_TRUE(Inflate(deflated, data.size()) == data) << limit << " round " << round;
    }
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// A spool that cannot write its file (here past a file size limit, as a
// full disk would be) fails the XML writer with the spool's cause.
[[noreturn]] void WriteSpoolPastTheSizeLimit() {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 64 << 10;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::string message;
  try {
    DeflateSpool spool(0);
    XmlWriter xml(&spool);
    xml.Start("a");
    xml.Text(Noise(4 * DeflateSpool::kChunk, 3));
    xml.Finish();
    spool.Finish(true);
  } catch (const HostError& e) {
    message = e.what();
  }
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(message.find("File too large") != std::string::npos ? 0 : 1);
}

TEST(Package, ASpoolThatCannotWriteNamesTheCause) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WriteSpoolPastTheSizeLimit(), ::testing::ExitedWithCode(0),
              "cannot write a temporary file: File too large");
}

// Documents converted side by side share the deflate pool: each package
// reads back with its own text.
TEST(Package, DocumentsInThreadsShareThePoolAndKeepTheirOwnText) {
  std::string dir = TempDir("threads-out");
  std::vector<std::thread> threads;
  std::vector<std::string> results(6);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      std::string path = dir + "/out" + std::to_string(t);
      for (int round = 0; round < 3; ++round) {
        std::unique_ptr<OutputTarget> out = OutputTarget::File(path);
        DocxWriter writer(*out);
        writer.StartDocument(DocumentInfo{});
        writer.OpenParagraph(ParagraphFormat{});
        writer.Text(Noise(3 * DeflateSpool::kChunk, static_cast<uint32_t>(t)));
        writer.CloseParagraph();
        writer.EndDocument(1);
        out->Commit();
      }
      results[t] = ReadFile(path);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < results.size(); ++t) {
    std::vector<Entry> entries = Unzip(results[t]);
    const std::string* document = Find(entries, "word/document.xml");
    ASSERT_NE(document, nullptr);
    EXPECT_NE(document->find(Noise(3 * DeflateSpool::kChunk, static_cast<uint32_t>(t))),
              std::string::npos)
        << t;
  }
}

// Under SOURCE_DATE_EPOCH every entry has its time (in UTC, as zip times
// have no zone), and the package is the same bytes in any time zone; an
// output that cannot seek (a pipe) gets the same package.
TEST(Package, EntryTimesTakeSourceDateEpochAndAPipeGetsTheSamePackage) {
  std::string dir = TempDir("epoch-out");
  const char* oldTz = std::getenv("TZ");
  std::string savedTz = oldTz != nullptr ? oldTz : "";
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);  // 2023-11-14 22:13:20 UTC
  std::vector<std::string> packages;
  for (const char* tz : {"UTC0", "JST-9", "EST5EDT"}) {
    ::setenv("TZ", tz, 1);
    ::tzset();
    packages.push_back(Write<OdtWriter>(dir));
  }
  // Into a FIFO, read by a thread: written as it goes, not sought in.
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&] { piped = ReadFile(fifo); });
  {
    std::unique_ptr<OutputTarget> out = OutputTarget::File(fifo);
    EXPECT_TRUE(out->direct());
    OdtWriter writer(*out);
    Feed(writer);
    out->Commit();
  }
  reader.join();
  ::unlink(fifo.c_str());
  ::unsetenv("SOURCE_DATE_EPOCH");
  if (oldTz != nullptr) {
    ::setenv("TZ", savedTz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_TRUE(packages[0] == packages[1]);
  EXPECT_TRUE(packages[0] == packages[2]);
  EXPECT_TRUE(piped == packages[2]) << "the package through a pipe differs";
  // The times as stored: DOS date and time fields of each central directory
  // entry (offsets 12 and 14 of its record).
  const std::string& zip = packages[0];
  size_t entries = 0;
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    auto u16 = [&](size_t i) {
      return static_cast<unsigned>(static_cast<uint8_t>(zip[at + i])) |
             static_cast<unsigned>(static_cast<uint8_t>(zip[at + i + 1])) << 8;
    };
    unsigned time = u16(12), date = u16(14);
    EXPECT_EQ(date, (2023u - 1980u) << 9 | 11u << 5 | 14u);
    EXPECT_EQ(time, 22u << 11 | 13u << 5 | 20u / 2);
    ++entries;
  }
  EXPECT_EQ(entries, 5u);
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
