// The HTML5 writer: one page, written while the document is read.
//
// Styles: the head holds a fixed vocabulary of classes (alignment, the
// character attributes, tabs and their leaders, fields, the page break, the
// heights of 4 to 48 points) and one class per font of the font table, which
// the model gives before the first paragraph (at most 256); what varies
// without bound (indents, spacing, the widths of tab gaps, other heights and
// fonts) goes into style attributes. A class must be defined before it is
// used, and the head ends before the first paragraph, so a table of the
// styles seen in paragraphs could only ever serve paragraphs still to come;
// style attributes keep the output one pass and memory flat.
//
// Tabs: each is a box as wide as the gap to where the tab routine
// (core/tab_layout.h) places the text after it, measured with the host's
// TextMetrics; the page's column and print page are the paged formats'.
#ifndef JWHOST_HTML_WRITER_H
#define JWHOST_HTML_WRITER_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/font_table.h"
#include "core/tab_layout.h"
#include "jwhost/model.h"
#include "jwhost/output.h"

namespace jwhost {

class HtmlWriter : public ModelSink {
 public:
  // `pageSize` is the paged formats' ("letter" or "a4"): the page of the
  // print style sheet, its text column the width of the HTML's.
  // `metrics`: the widths that tabs are placed by (null: the host's,
  // MakeTextMetrics).
  explicit HtmlWriter(OutputTarget& out, std::string_view pageSize = "letter",
                      std::unique_ptr<TextMetrics> metrics = nullptr);
  ~HtmlWriter() override;
  void StartDocument(const DocumentInfo& info) override;
  void Font(const FontEntry& font) override;
  void OpenParagraph(const ParagraphFormat& format) override;
  void OpenSpan(const CharFormat& format, const std::string* fontName) override;
  void Text(std::string_view utf8) override;
  void Tab() override;
  void LineBreak() override;
  void PageBreak() override;
  void Field(FieldKind kind) override;
  void CloseSpan() override;
  void CloseParagraph() override;
  void EndDocument(uint64_t paragraphs) override;
  uint64_t Produced() const override { return out_.written() + buf_.size() + held_.size(); }

  // Appends `text` escaped for HTML text or a quoted attribute value: & < > "
  // become references; characters that an HTML parser reports as errors
  // (controls other than tab, line feed and form feed, noncharacters)
  // become U+FFFD.
  static void AppendEscaped(std::string_view text, std::string& out);

 private:
  struct RunTag {
    bool used = false;
    CharFormat format;
    const std::string* fontName = nullptr;
    std::string tag;
  };
  // Text of the line not yet measured, or held after a tab: its format.
  struct Run {
    CharFormat format;
    std::string text;
  };
  void Flush();
  // Markup goes to the page, or, while a tab's text is held until its
  // position is known, after the held tab.
  std::string& Out() { return holding_ ? held_ : buf_; }
  void Put(std::string_view s) {
    std::string& o = Out();
    o += s;
    if (!holding_ && o.size() >= kFlushAt) Flush();
  }
  void WriteText(std::string_view utf8);
  void WriteParagraphTag();
  void CloseHead();
  // Tabs: the text since the line's start measured into line_; a held tab
  // placed at last (its spacer and the text after it written).
  void Note(std::string_view utf8);
  void MeasurePending();
  void ResolveHeld();
  void EndLine();
  double Width(const Run& run);
  // A run's width (as Width) and its words' and space's (for the line).
  struct Measured {
    std::vector<double> words;
    double space = 0;
  };
  double Measure(const Run& run, Measured& m);
  double WidthOf(std::string_view word, const CharFormat& f);
  std::string_view MakeKey(std::string_view word, const CharFormat& f);  // in key_
  void AddToLine(const Run& run);
  const FontFace& FaceOf(uint32_t font) const;

  static constexpr size_t kFlushAt = size_t{64} * 1024;
  static constexpr size_t kMaxFontClasses = 256;
  static constexpr size_t kMaxHeld = size_t{16} * 1024;
  static constexpr size_t kMaxCachedWord = 64;  // longer words are measured each time
  OutputTarget& out_;
  bool a4_ = false;
  bool headOpen_ = false;
  std::vector<uint32_t> fontClasses_;                 // the fonts with a class of their own
  std::vector<std::pair<uint32_t, FontFace>> faces_;  // the font table's faces
  std::string buf_;
  // The open paragraph's format and its <p> tag.
  ParagraphFormat paragraph_;
  bool haveParagraph_ = false;
  std::string paragraphTag_;
  // The last run tags made, by a hash of the format: runs repeat a few
  // formats over and over.
  std::array<RunTag, 256> runTags_;
  const std::string* runTag_ = nullptr;  // the open run's tag (in runTags_)
  bool runOpen_ = false;
  CharFormat run_;  // the open run's format
  bool empty_ = true;
  bool lastBreak_ = false;  // the paragraph's content so far ends with a line break
  // Tab layout (core/tab_layout.h).
  std::unique_ptr<TextMetrics> metrics_;
  TabRuler ruler_;
  LineModel line_;
  double textWidth_ = 468;      // points between the margins
  uint32_t tabInterval_ = 720;  // twips: the document's default tab interval
  std::vector<Run> pending_;    // since the line's start or the last measure
  size_t pendingBytes_ = 0;
  bool lineLost_ = false;  // the line's text was too long to follow
  bool holding_ = false;   // a tab waits for its text's width
  PlacedTab heldStop_;
  double heldX_ = 0;                    // where the held tab starts
  std::vector<Run> heldRuns_;           // its text
  std::vector<Measured> heldMeasured_;  // its runs measured (the first heldRuns_.size())
  size_t heldBytes_ = 0;
  std::string held_;  // its markup
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept;
  };
  static constexpr size_t kKeyFormat = 9;  // font, height and the attributes of shape
  // Measured words, by format and text.
  std::unordered_map<std::string, double, KeyHash, std::equal_to<>> widths_;
  std::array<char, kKeyFormat + kMaxCachedWord> key_{};
};

}  // namespace jwhost

#endif  // JWHOST_HTML_WRITER_H
