// The HTML5 writer: one page, written while the document is read.
//
// Styles: the head holds a fixed vocabulary of classes (alignment, the
// character attributes, tabs and their leaders, fields, the page break, the
// heights of 4 to 48 points) and one class per font of the font table, which
// the model gives before the first paragraph (at most 256); what varies
// without bound (indents, spacing, tab positions, other heights and fonts)
// goes into style attributes. A class must be defined before it is used, and
// the head ends before the first paragraph, so a table of the styles seen
// in paragraphs could only ever serve paragraphs still to come; style
// attributes keep the output one pass and memory flat.
#ifndef JWHOST_HTML_WRITER_H
#define JWHOST_HTML_WRITER_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "jwhost/model.h"
#include "jwhost/output.h"

namespace jwhost {

class HtmlWriter : public ModelSink {
 public:
  explicit HtmlWriter(OutputTarget& out) : out_(out) {}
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
  uint64_t Produced() const override { return out_.written() + buf_.size(); }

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
  void Flush();
  void Put(std::string_view s) {
    buf_ += s;
    if (buf_.size() >= kFlushAt) Flush();
  }
  void WriteText(std::string_view utf8);
  void OpenBox(int32_t kind, bool leader);
  // Ends the box of an aligned tab; the run's span goes on after it when
  // `reopenRun`.
  void CloseBox(bool reopenRun = true);
  void WriteParagraphTag();
  void CloseHead();

  static constexpr size_t kFlushAt = size_t{64} * 1024;
  static constexpr size_t kMaxFontClasses = 256;
  OutputTarget& out_;
  bool headOpen_ = false;
  std::vector<uint32_t> fontClasses_;  // the fonts with a class of their own
  std::string buf_;
  // The open paragraph's format, its <p> tag and one tab's markup per stop.
  ParagraphFormat paragraph_;
  bool haveParagraph_ = false;
  std::string paragraphTag_;
  std::vector<std::string> tabTags_;
  // The last run tags made, by a hash of the format: runs repeat a few
  // formats over and over.
  std::array<RunTag, 256> runTags_;
  const std::string* runTag_ = nullptr;  // the open run's tag (in runTags_)
  bool runOpen_ = false;
  size_t tabsInLine_ = 0;
  int32_t box_ = 0;  // the kind of the tab whose aligned text is open, 0 none
  bool empty_ = true;
  bool lastBreak_ = false;  // the paragraph's content so far ends with a line break
};

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_HTML_WRITER_H
