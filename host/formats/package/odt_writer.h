// The ODT writer: an OpenDocument text package written while the document
// is read. The body goes to a spooling file as it comes; the styles (a named
// paragraph style per distinct paragraph format in styles.xml, automatic
// text styles and page-break continuations, which content.xml must carry
// before the body) are collected in bounded tables of the distinct formats
// seen and written when the document ends.
#ifndef JWHOST_ODT_WRITER_H
#define JWHOST_ODT_WRITER_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/font_table.h"
#include "formats/package/package.h"
#include "jwhost/model.h"
#include "jwhost/output.h"

namespace jwhost {

class OdtWriter : public ModelSink {
 public:
  // The bound of each style table (paragraph and text formats). A format
  // first seen when its table is full is not added: such a paragraph takes
  // the common style "Standard" (or "Page_20_Break" after a page break) and
  // such a span is written without a style, in the paragraph's font.
  static constexpr size_t kMaxStyles = 4096;

  explicit OdtWriter(OutputTarget& out);
  ~OdtWriter() override;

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
  uint64_t Produced() const override { return body_->written(); }

 private:
  struct ParagraphKey {
    ParagraphFormat format;
    bool breakBefore = false;
    bool operator==(const ParagraphKey&) const = default;
  };
  struct TextKey {
    CharFormat format;
    std::string font;  // empty: none
    bool operator==(const TextKey&) const = default;
  };
  struct Hash {
    size_t operator()(const ParagraphKey& k) const;
    size_t operator()(const TextKey& k) const;
  };

  void StartParagraph();
  void OpenSpanElement();
  void Spaces(size_t count);
  void WriteAutomaticStyles(XmlWriter& xml) const;
  void WriteFontFaces(XmlWriter& xml) const;
  void WriteParagraphStyle(XmlWriter& xml, size_t index) const;
  // The style of a paragraph key, added to its table while there is room
  // (else null).
  const std::string* StyleOf(const ParagraphKey& key);

  OutputTarget& out_;
  // The body: a deflating spool and its XML writer.
  std::unique_ptr<DeflateSpool> bodySpool_;
  std::unique_ptr<XmlWriter> body_;
  // The style tables: a key's index + 1 is its number (P1, T1, ...).
  std::unordered_map<ParagraphKey, uint32_t, Hash> paragraphIndex_;
  std::vector<const ParagraphKey*> paragraphStyles_;
  // Their names: a paragraph format's named style ("Format_20_1", in
  // styles.xml), or the automatic style of its continuation after a page
  // break ("P1", in content.xml), and that one's parent.
  std::vector<std::string> paragraphNames_;
  std::vector<std::string> paragraphParents_;
  size_t namedStyles_ = 0;
  size_t continuationStyles_ = 0;
  // The font table: each font number's family and face, and the families
  // that the text styles name.
  std::unordered_map<uint32_t, FontFace> faces_;
  std::vector<FontFace> fontFaces_;
  std::unordered_map<TextKey, uint32_t, Hash> textIndex_;
  std::vector<const TextKey*> textStyles_;
  // Each text style's span start tag, made once by an XmlWriter.
  std::vector<std::string> spanStarts_;
  // The open paragraph and span.
  ParagraphFormat paragraph_;
  bool breakBefore_ = false;    // the next paragraph starts a page
  std::string paragraphStyle_;  // its style's name
  bool spanOpen_ = false;
  const std::string* spanStart_ = nullptr;  // the open span's start tag
  // Readers fold runs of spaces and drop them at the start of a line: each
  // space that would be lost is written as text:s.
  bool lineStart_ = true;
  bool afterSpace_ = false;
  TextKey lookup_;        // OpenSpan's key, kept to reuse its string
  std::string cacheKey_;  // the key of a lookup in the thread's MarkupCache
};

}  // namespace jwhost

#endif  // JWHOST_ODT_WRITER_H
