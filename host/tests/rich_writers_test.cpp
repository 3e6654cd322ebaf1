// The HTML and Markdown writers' own rules, and every format against the
// documents of one run that expand without end: each ends with the output
// limit's error, leaves no file, and writes no more than the limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/html_writer.h"
#include "core/markdown_writer.h"
#include "fixtures.h"
#include "jwhost/convert.h"
#include "jwhost/error.h"
#include "jwhost/formats.h"
#include "jwhost/output.h"
#include "jwhost/reader.h"
#include "jwhost/source.h"
#include "tests/support/run_doc.h"

namespace jwhost::test {
namespace {

TEST(HtmlEscape, MarkupCharactersAndWhatParsersReject) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
      {"&amp;", "&amp;amp;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"\"", "&quot;"},
      {"tab\tlf\nff\f", "tab\tlf\nff\f"},
      // Controls (carriage return and NUL among them) and C1 controls.
      {"a\rb",
       "a\xEF\xBF\xBD"
       "b"},
      {"\x01\x1F\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC2\x80\xC2\x9F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Letters of two, three and four bytes stay; noncharacters do not.
      {"\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xEF\xB7\x90\xEF\xB7\xAF\xEF\xBF\xBE\xEF\xBF\xBF",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xB7\x8F\xEF\xB7\xB0", "\xEF\xB7\x8F\xEF\xB7\xB0"},
      {"\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string out;
    HtmlWriter::AppendEscaped(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
    // The same anywhere in plain text, which is passed over eight bytes at
    // a time: at every place of such a word, across two of them, and last.
    const std::string plain = "The quick brown fox jumps";
    for (size_t before = 0; before <= 17; ++before) {
      for (size_t after : {size_t{0}, size_t{3}, size_t{8}}) {
        const std::string in =
            plain.substr(0, before) + c.in + plain.substr(0, after) + std::string(c.in);
        std::string got;
        HtmlWriter::AppendEscaped(in, got);
        EXPECT_EQ(got, plain.substr(0, before) + c.out + plain.substr(0, after) + c.out)
            << c.in << " after " << before << " bytes";
      }
    }
  }
  std::string nul;
  HtmlWriter::AppendEscaped(std::string_view("a\0b", 3), nul);
  EXPECT_EQ(nul,
            "a\xEF\xBF\xBD"
            "b");
}

// Feeds the model straight into a writer over a file and returns the file.
template <class Writer, class Feed>
std::string Write(const std::string& name, Feed feed) {
  const std::string path = TempDir("rich") + "/" + name;
  {
    auto out = OutputTarget::File(path);
    Writer w(*out);
    w.StartDocument({});
    feed(w);
    w.EndDocument(1);
    EXPECT_EQ(w.Produced(), out->written());
    out->Commit();
  }
  return ReadFile(path);
}

TEST(MarkdownWriter, LongRunsOfSpacesAndPunctuationInEmphasisAreNotHeld) {
  // A bold run of spaces and punctuation far longer than what the writer
  // holds back: written as it comes, the emphasis closed before it and
  // opened again at the next letter, every character kept.
  const std::string punct(3 * MarkdownWriter::kMaxHeld + 5, '.');
  const std::string md = Write<MarkdownWriter>("held.md", [&](MarkdownWriter& w) {
    w.OpenParagraph({});
    CharFormat bold;
    bold.attributes = kBold;
    w.OpenSpan(bold, nullptr);
    w.Text("a");
    w.Text(punct);
    w.Text("b");
    w.CloseSpan();
    w.CloseParagraph();
  });
  EXPECT_EQ(md, "**a**" + punct + "**b**\n");
}

TEST(MarkdownWriter, ParagraphsThatMarkdownCannotCarry) {
  // Empty paragraphs and a break that ends a paragraph are dropped; the
  // optional hyphen is dropped as in text; a page break is a thematic break
  // between two paragraphs.
  const std::string md = Write<MarkdownWriter>("drop.md", [](MarkdownWriter& w) {
    w.OpenParagraph({});
    w.CloseParagraph();
    w.OpenParagraph({});
    w.OpenSpan({}, nullptr);
    w.Text("hy\xC2\xADphen");
    w.LineBreak();
    w.CloseSpan();
    w.CloseParagraph();
    w.OpenParagraph({});
    w.OpenSpan({}, nullptr);
    w.Text("before");
    w.PageBreak();
    w.Text("after");
    w.CloseSpan();
    w.CloseParagraph();
  });
  EXPECT_EQ(md, "hyphen\n\nbefore\n\n***\n\nafter\n");
}

// Tabs placed by the tab routine, with widths of half an em a character
// (12 pt text: 6 pt), so that every gap can be worked out by hand.
std::string HtmlBody(const std::function<void(HtmlWriter&)>& write) {
  const std::string dir = TempDir("html-tabs");
  const std::string path = dir + "/tabs.html";
  {
    auto out = OutputTarget::File(path);
    HtmlWriter w(*out, "letter", MakeApproximateMetrics());
    w.StartDocument({});
    write(w);
    w.EndDocument(1);
    out->Commit();
  }
  const std::string html = ReadFile(path);
  return html.substr(html.find("<body>\n") + 7);
}

TEST(HtmlWriter, TabsGoWhereTheTabRoutinePlacesTheirText) {
  // A right stop with dots at 2 in (144 pt), a decimal stop at 3 in.
  ParagraphFormat f;
  f.tabs = {{kTabRight, 46, 2880}, {kTabDecimal, 0, 4320}};
  CharFormat bold;
  bold.attributes = kBold;
  const std::string body = HtmlBody([&](HtmlWriter& w) {
    w.OpenParagraph(f);
    w.OpenSpan({}, nullptr);
    w.Tab();  // "ab" (12 pt) ends at 144: the gap is 132 pt
    w.Text("a");
    w.CloseSpan();
    w.OpenSpan(bold, nullptr);
    w.Text("b");
    w.LineBreak();
    w.Tab();  // nothing before the next tab: the gap is the stop's 144 pt
    w.Tab();  // "123.45": "123" and half the point (21 pt) before 216
    w.Text("12");
    w.Text("3.45");
    w.CloseSpan();
    w.CloseParagraph();
  });
  EXPECT_EQ(body,
            "<p><span class=\"h24\"><span class=\"t ld\" style=\"width:132.00pt\">\t</span>a"
            "</span><span class=\"b h24\">b<br><span class=\"t ld\" style=\"width:144.00pt\">\t"
            "</span><span class=\"t\" style=\"width:51.00pt\">\t</span>123.45</span></p>\n"
            "</body>\n</html>\n");
}

TEST(HtmlWriter, TabTextThatDoesNotFitIsNeverHidden) {
  struct Case {
    const char* name;
    std::vector<TabStop> tabs;
    int32_t leftIndent;
    std::vector<const char*> pieces;  // text, a tab between each two
    std::vector<const char*> gaps;    // the spacers' widths, in order
    bool wraps;                       // a tab starts the next line
  };
  const Case cases[] = {
      // "Item" (24 pt), then text of 96 pt right-aligned at 72: it starts
      // where the tab does.
      {"right, too wide", {{kTabRight, 0, 1440}}, 0, {"Item", "abcdefghijklmnop"}, {"0.00"}, false},
      // Past the last stop (72): the default stops every half inch.
      {"past the last stop", {{kTabLeft, 0, 1440}}, 0, {"a", "b", "c"}, {"66.00", "30.00"}, false},
      // A stop passed by the text: the next one.
      {"passed stop",
       {{kTabLeft, 0, 720}, {kTabLeft, 0, 2880}},
       0,
       {"abcdefghijkl", "x"},
       {"72.00"},
       false},
      // Indented 1 in: stops from the margin, the text at 2 in.
      {"indented", {{kTabLeft, 0, 2880}}, 1440, {"abc", "x"}, {"54.00"}, false},
      // Near the line's end (468 pt): the next stop is past it, so the tab
      // and its text go to the next line, to the first stop there.
      {"wraps",
       {{kTabLeft, 0, 7920}},
       0,
       {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrst", "x"},
       {"396.00"},
       true},
  };
  for (const Case& c : cases) {
    ParagraphFormat f;
    f.tabs = c.tabs;
    f.leftIndent = c.leftIndent;
    f.firstIndent = c.leftIndent;
    const std::string body = HtmlBody([&](HtmlWriter& w) {
      w.OpenParagraph(f);
      w.OpenSpan({}, nullptr);
      for (size_t i = 0; i < c.pieces.size(); ++i) {
        if (i > 0) w.Tab();
        w.Text(c.pieces[i]);
      }
      w.CloseSpan();
      w.CloseParagraph();
    });
    size_t at = 0;
    for (const char* gap : c.gaps) {
      const std::string want = std::string("style=\"width:") + gap + "pt\"";
      at = body.find(want, at);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << want << " in " << body;
    }
    EXPECT_EQ(body.find("<br>") != std::string::npos, c.wraps) << c.name << ": " << body;
    for (const char* piece : c.pieces) EXPECT_NE(body.find(piece), std::string::npos) << c.name;
  }
}

// The documents of one run, each converted to every format under a small
// limit: the limit's error, no file left, and (for the writers that count
// their own output) no more written than the limit.
TEST(RunDocuments, EveryFormatEndsAtTheLimitAndLeavesNoFile) {
  struct Doc {
    const char* name;
    uint8_t byte;
    uint32_t count;
  };
  const Doc docs[] = {{"paragraphs", 13, 200000}, {"letters", 'a', 4000000}};
  const std::string dir = TempDir("runs");
  for (const Doc& d : docs) {
    const std::string input = dir + "/" + d.name + ".jw";
    WriteFile(input, jwtest::RunDocument(d.byte, d.count));
    for (const Format& f : Formats()) {
      // The trace stops at the first end that the filter reports (the end
      // of the code stream here), before the run: it never reaches a limit.
      if (f.name == "trace") continue;
      ConvertOptions options;
      options.format = &f;
      options.maxOutput = 20000;
      const std::string output = dir + "/out" + f.Extension();
      try {
        ConvertDocument(input, output, options);
        ADD_FAILURE() << d.name << " to " << f.name << ": converted whole";
      } catch (const HostError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kOutputLimit)
            << d.name << " to " << f.name << ": " << e.what();
      }
      for (const std::string& entry : ListDir(dir)) {
        EXPECT_TRUE(entry.ends_with(".jw")) << d.name << " to " << f.name << " left " << entry;
      }
    }
  }
}

// What the limit means for a writer that counts its own output: a run of
// empty paragraphs is all markup, and the writer stops within the limit.
TEST(RunDocuments, MarkupOfEmptyParagraphsCountsAgainstTheLimit) {
  const std::string dir = TempDir("markup");
  const std::string input = dir + "/runs.jw";
  WriteFile(input, jwtest::RunDocument(13, 5000000));
  for (const char* name : {"html", "json"}) {
    const std::string path = dir + "/out";
    FileSource source(input);
    auto out = OutputTarget::File(path);
    ConvertOptions options;
    options.format = FindFormat(name);
    options.maxOutput = 100000;
    CharDecoder decoder(options.encoding);
    EXPECT_THROW(ConvertSource(source, *out, options, decoder), HostError) << name;
    // Far fewer than the 100000 paragraphs that the text's count allows:
    // the limit and at most one event's markup past it.
    EXPECT_LE(out->written(), options.maxOutput + 1024) << name;
  }
}

}  // namespace
}  // namespace jwhost::test
