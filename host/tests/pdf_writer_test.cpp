// The paged writers driven through the model directly (the read-back tests
// of tests/readback/test_pdf.py check positions with poppler): page counts,
// page images as files and their removal on failure, the page limit, long
// paragraphs laid out in pieces, font names and page image names.
#include "formats/paged/pdf_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tab_layout.h"
#include "fixtures.h"
#include "jwhost/convert.h"
#include "jwhost/error.h"
#include "jwhost/layout.h"
#include "jwhost/output.h"

namespace jwhost::test {
namespace {

// Pages of a PDF that Cairo wrote: one "/Type /Page" object each (the page
// tree is "/Type /Pages").
int PdfPages(const std::string& pdf) {
  int n = 0;
  for (size_t at = 0; (at = pdf.find("/Type /Page", at)) != std::string::npos; ++at) {
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++n;
  }
  return n;
}

// A document of `paragraphs` paragraphs of `text`, with a page break at the
// start of every `breakEvery`-th after the first (0: none).
void Feed(ModelSink& sink, int paragraphs, const std::string& text, int breakEvery = 0) {
  DocumentInfo info;
  info.source = "dir/letter.jw";
  sink.StartDocument(info);
  sink.StartSection();
  sink.Font({0, 0x1000, "Times New Roman"});
  ParagraphFormat para;
  para.tabs = {{kTabRight, '.', 4320}};
  CharFormat chars;
  for (int i = 0; i < paragraphs; ++i) {
    sink.OpenParagraph(para);
    chars.attributes = (i % 2) ? kBold : 0;
    sink.OpenSpan(chars, nullptr);
    if (breakEvery && i > 0 && i % breakEvery == 0) sink.PageBreak();
    for (size_t at = 0; at < text.size(); at += kMaxTextPiece) {
      sink.Text(std::string_view(text).substr(at, kMaxTextPiece));
    }
    sink.Tab();
    sink.Field(FieldKind::kPageNumber);
    sink.CloseSpan();
    sink.CloseParagraph();
  }
  sink.EndDocument(static_cast<uint64_t>(paragraphs));
}

ConvertOptions Options(const char* format) {
  ConvertOptions o;
  o.format = FindFormat(format);
  return o;
}

TEST(PagedWriters, PdfPagesFromBreaksAndFromLength) {
  struct Case {
    int paragraphs;
    std::string text;
    int breakEvery;
    int minPages, maxPages;
  };
  const Case cases[] = {
      {0, "", 0, 1, 1},                                     // an empty document is one page
      {3, "Short.", 1, 3, 3},                               // a page break after each
      {200, "A line.", 0, 4, 5},                            // ~47 lines a page
      {1, std::string(300000, 'x') + " end", 0, 30, 200},   // one paragraph, laid out in pieces
      {2, std::string(40000, ' ') + "spaces", 0, 1, 1000},  // a line that never breaks
  };
  std::string dir = TempDir("pdf-pages");
  for (const Case& c : cases) {
    std::string path = dir + "/out.pdf";
    auto out = OutputTarget::File(path);
    auto writer = MakePdfWriter(*out, Options("pdf"));
    Feed(*writer, c.paragraphs, c.text, c.breakEvery);
    out->Commit();
    std::string pdf = ReadFile(path);
    ASSERT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    int pages = PdfPages(pdf);
    EXPECT_GE(pages, c.minPages) << c.paragraphs << " paragraphs of " << c.text.size();
    EXPECT_LE(pages, c.maxPages) << c.paragraphs << " paragraphs of " << c.text.size();
    EXPECT_GT(writer->Produced(), c.text.size() * static_cast<size_t>(c.paragraphs));
  }
}

TEST(PagedWriters, PageLimitIsAnOutputLimitError) {
  std::string dir = TempDir("pdf-limit");
  ConvertOptions o = Options("pdf");
  o.page.maxPages = 2;
  auto out = OutputTarget::File(dir + "/out.pdf");
  auto writer = MakePdfWriter(*out, o);
  try {
    Feed(*writer, 5, "Page.", 1);
    FAIL() << "five pages passed a limit of two";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kOutputLimit);
    EXPECT_NE(std::string(e.what()).find("more than 2 pages"), std::string::npos) << e.what();
  }
  writer.reset();
  out.reset();
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{});
}

TEST(PagedWriters, PageImagesAreFilesInPlaceOnlyWhenTheDocumentIsWhole) {
  std::string dir = TempDir("png-files");
  ConvertOptions o = Options("png");
  o.page.dpi = 24;
  o.page.pageFiles = true;
  {
    auto out = OutputTarget::File(dir + "/letter.png");
    auto writer = MakePngWriter(*out, o);
    Feed(*writer, 3, "Page.", 1);
    out->Commit();
  }
  EXPECT_EQ(ListDir(dir),
            (std::vector<std::string>{"letter-1.png", "letter-2.png", "letter-3.png"}));
  EXPECT_EQ(ReadFile(dir + "/letter-2.png").compare(1, 3, "PNG"), 0);

  // A document that fails after two pages were drawn leaves nothing.
  std::string failed = TempDir("png-failed");
  {
    auto out = OutputTarget::File(failed + "/letter.png");
    auto writer = MakePngWriter(*out, o);
    DocumentInfo info;
    writer->StartDocument(info);
    for (int i = 0; i < 2; ++i) {
      writer->OpenParagraph({});
      writer->Text("page");
      writer->PageBreak();
      writer->CloseParagraph();
    }
    EXPECT_FALSE(ListDir(failed).empty());  // the pages drawn so far
  }
  EXPECT_EQ(ListDir(failed), std::vector<std::string>{});

  // Without page files the target holds the first chosen page.
  std::string one = TempDir("png-one");
  o.page.pageFiles = false;
  o.page.firstPage = 2;
  {
    auto out = OutputTarget::File(one + "/letter.png");
    auto writer = MakePngWriter(*out, o);
    Feed(*writer, 3, "Page.", 1);
    out->Commit();
  }
  EXPECT_EQ(ListDir(one), std::vector<std::string>{"letter.png"});
  EXPECT_EQ(ReadFile(one + "/letter.png").compare(1, 3, "PNG"), 0);
}

TEST(PagedWriters, PageImageNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"letter.png", "letter-4.png"}, {"dir/a.PNG", "dir/a-4.png"},   {"pages", "pages-4.png"},
      {"d.png/x", "d.png/x-4.png"},   {"dir/.png", "dir/.png-4.png"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(PageImagePath(path, 4), want) << path;
}

// The widths that HTML places tabs by are the faces the PDF draws.
TEST(PagedWriters, TheHostsMetricsMeasureTheDrawnFaces) {
  auto m = MakeTextMetrics();
  const FontFace serif = MapFont("Tms Rmn");
  const FontFace mono = MapFont("Courier");
  // Liberation Serif: "relative" is 35.98 pt at 12 pt; proportional.
  EXPECT_NEAR(m->Width("relative", serif, 12, false, false), 35.98, 0.05);
  EXPECT_LT(m->Width("iiii", serif, 12, false, false), m->Width("MMMM", serif, 12, false, false));
  EXPECT_GT(m->Width("bold", serif, 12, true, false), m->Width("bold", serif, 12, false, false));
  // Liberation Mono: 0.6 em a character, whatever it is.
  EXPECT_NEAR(m->Width("iiii", mono, 10, false, false), 24, 0.01);
  EXPECT_NEAR(m->Width("MMMM", mono, 10, false, false), 24, 0.01);
}

TEST(PagedWriters, FontNamesMapToInstalledFamilies) {
  const std::pair<const char*, const char*> cases[] = {
      {"Times New Roman", "Liberation Serif"},
      {"Tms Rmn", "Liberation Serif"},
      {"TIMES", "Liberation Serif"},
      {"Helv", "Liberation Sans"},
      {"Arial", "Liberation Sans"},
      {"Helvetica", "Liberation Sans"},
      {"Courier", "Liberation Mono"},
      {"Courier New", "Liberation Mono"},
      {"Liberation Mono", "Liberation Mono"},
      {"DejaVu Sans", "DejaVu Sans"},
      {"No Such Face 123", "Liberation Serif"},
      {"", "Liberation Serif"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(InstalledFamily(name), want) << name;
}

}  // namespace
}  // namespace jwhost::test
