// The Markdown writer: CommonMark, plus the strikethrough of GitHub's
// extension (~~struck~~), written while the document is read.
//
// A CommonMark reader must read back exactly the text of the text writer:
// every character that could be read as markup is escaped (at the start of
// a line too: list, heading, quote and thematic break markers, ordered list
// numbers, leading spaces that would make a code block, trailing spaces
// that would make a break or be dropped), and emphasis delimiters are put
// where the flanking rules let them open and close: next to letters and
// digits only, with spaces and punctuation at a run's edges outside them.
// That needs the trailing spaces and punctuation of the line held back, a
// buffer of bounded size: past it they are written and the emphasis is
// closed and opened again. Where one emphasis closes and another opens
// between two letters, an empty HTML comment keeps the two delimiter runs
// apart (it shows nothing). Spaces and punctuation alone are never
// emphasised.
//
// What Markdown cannot carry: empty paragraphs (blank lines only separate)
// and line breaks at the end of a paragraph are dropped; the optional hyphen
// is dropped as in text; paragraph and character formats other than bold,
// italic and strike are not written.
#ifndef JWHOST_MARKDOWN_WRITER_H
#define JWHOST_MARKDOWN_WRITER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "jwhost/model.h"
#include "jwhost/output.h"

namespace jwhost {

class MarkdownWriter : public ModelSink {
 public:
  explicit MarkdownWriter(OutputTarget& out) : out_(out) {}
  void OpenParagraph(const ParagraphFormat& format) override;
  void OpenSpan(const CharFormat& format, const std::string* fontName) override;
  void Text(std::string_view utf8) override;
  void Tab() override { Char("\t"); }
  void LineBreak() override;
  void PageBreak() override;
  void Field(FieldKind kind) override;
  void CloseParagraph() override;
  void EndDocument(uint64_t paragraphs) override;
  uint64_t Produced() const override { return out_.written() + buf_.size(); }

  // Held back spaces and punctuation, in bytes; past it they are written.
  static constexpr size_t kMaxHeld = 1024;

 private:
  void Char(std::string_view ch);
  void Word(std::string_view ch);
  void Emit(std::string_view ch, bool lineEnd);
  void FlushHeld(bool lineEnd, bool keepLast);
  int KeepFor(uint8_t want) const;
  void CloseTo(int keep);
  void OpenMissing(uint8_t want);
  void CloseDelimiters() { CloseTo(0); }
  void BeginBlock();
  void EndBlock();
  void Put(std::string_view s) {
    buf_ += s;
    if (buf_.size() >= kFlushAt) Flush();
  }
  void Flush();

  static constexpr size_t kFlushAt = size_t{64} * 1024;
  OutputTarget& out_;
  std::string buf_;
  std::string held_;      // trailing spaces and punctuation not yet written
  uint8_t heldWant_ = 0;  // the emphasis that every held character has
  uint8_t want_ = 0;      // the run's bold, italic and strike bits
  uint8_t open_[3] = {};  // the delimiters open, outermost first
  int openCount_ = 0;
  bool blockStarted_ = false;   // the paragraph has begun in the output
  bool anyBlock_ = false;       // a block was written: the next needs a blank line
  bool lineStart_ = true;       // nothing written on this line yet
  bool lineDigits_ = false;     // the line so far is digits (an ordered list marker?)
  uint32_t pendingBreaks_ = 0;  // line breaks not yet written
};

}  // namespace jwhost

#endif  // JWHOST_MARKDOWN_WRITER_H
