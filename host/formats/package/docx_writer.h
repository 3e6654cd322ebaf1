// The DOCX writer: a WordprocessingML package written while the document is
// read. Paragraphs name the paragraph style of their format and runs carry
// their attributes, so word/document.xml needs nothing before the body and
// goes to a spooling file as it comes; the parts that describe the document
// (styles, the font table, settings, properties) are written when it ends.
#ifndef JWHOST_DOCX_WRITER_H
#define JWHOST_DOCX_WRITER_H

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

class DocxWriter : public ModelSink {
 public:
  // The bound of the table of run formats (a font and a height) that get a
  // character style of their own in word/styles.xml. A run whose font and
  // height are first seen when the table is full carries them directly
  // (w:rFonts, w:sz) instead. Bold, italic, underline, strike and position
  // are always direct: readers look for them on the run.
  static constexpr size_t kMaxStyles = 4096;

  explicit DocxWriter(OutputTarget& out);
  ~DocxWriter() override;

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
  uint64_t Produced() const override { return document_->written(); }

 private:
  void EnsureRun();
  void RunProperties(XmlWriter& w) const;
  bool DirectFont() const;
  bool DirectSize() const;
  const std::string& RunStart();
  void TextRun(std::string_view utf8);

  OutputTarget& out_;
  std::unique_ptr<DeflateSpool> documentSpool_;
  std::unique_ptr<XmlWriter> document_;
  // The document's defaults (word/styles.xml), which runs that share them do
  // not repeat: font 0 of the font table and the model's default height.
  std::string defaultFont_;  // empty: the table has no font 0
  static constexpr int32_t kDefaultHeight = CharFormat().height;
  // The character styles: "font\0height" to the style's index (its id is
  // R<index + 1>), and the keys in order.
  std::unordered_map<std::string, uint32_t> styleIndex_;
  std::vector<std::pair<std::string, int32_t>> styles_;
  // The open run's format.
  CharFormat run_;
  std::string runFont_;     // empty: none
  std::string runStyle_;    // its character style's id; empty: none
  bool runDirect_ = false;  // font and height go on the run itself
  bool runOpen_ = false;
  std::string key_;  // OpenSpan's lookup key, kept to reuse its storage
  // "<w:r><w:rPr>...</w:rPr>" of the open span, made by an XmlWriter (or
  // found in the thread's MarkupCache), and the ones of the document before
  // (at most kMaxRunStarts: a document has a few dozen).
  static constexpr size_t kMaxRunStarts = 1024;
  std::unordered_map<std::string, std::string> runStarts_;
  // Likewise "<w:p><w:pPr><w:pStyle .../></w:pPr>" per distinct paragraph
  // format.
  std::unordered_map<std::string, std::string> paragraphStarts_;
  // The formats of the paragraph styles in order (P1 named "Format 1", ...;
  // at most kMaxStyles, past them a paragraph carries its format itself).
  std::vector<ParagraphFormat> paragraphFormats_;
  // The font table: each font number's family and face, and the families
  // that fontTable.xml lists.
  std::unordered_map<uint32_t, FontFace> faces_;
  std::vector<FontFace> fontTable_;
  const std::string* runStart_ = nullptr;  // null: not made yet for this span
  std::string uncached_;                   // the run start when the table is full
  std::string cacheKey_;                   // the key of a lookup in the thread's MarkupCache
};

}  // namespace jwhost

#endif  // JWHOST_DOCX_WRITER_H
