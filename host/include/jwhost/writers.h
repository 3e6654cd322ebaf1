// Streaming writers of the document model: plain text and JSON Lines
// (docs/json.md). Both write as the document is read and keep nothing but
// the current record.
#ifndef JWHOST_WRITERS_H
#define JWHOST_WRITERS_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <string>

#include "jwhost/model.h"
#include "jwhost/output.h"

namespace jwhost {

// Plain UTF-8 text: one line per paragraph; tabs and runs of spaces kept;
// line breaks "\n", page breaks form feed, fields "#", "[time]", "[date]";
// the optional hyphen is dropped, the non-breaking space kept as U+00A0.
class TextWriter : public ModelSink {
 public:
  explicit TextWriter(OutputTarget& out) : out_(out) {}
  void Text(std::string_view utf8) override;
  void Tab() override { out_.Put('\t'); }
  void LineBreak() override { out_.Put('\n'); }
  void PageBreak() override { out_.Put('\f'); }
  void Field(FieldKind kind) override;
  void CloseParagraph() override { out_.Put('\n'); }
  uint64_t Produced() const override { return out_.written(); }

 private:
  OutputTarget& out_;
};

class JsonWriter : public ModelSink {
 public:
  explicit JsonWriter(OutputTarget& out) : out_(out) {}
  void StartDocument(const DocumentInfo& info) override;
  void StartSection() override;
  void Font(const FontEntry& font) override;
  void OpenParagraph(const ParagraphFormat& format) override;
  void OpenSpan(const CharFormat& format, const std::string* fontName) override;
  void Text(std::string_view utf8) override;
  void Tab() override;
  void LineBreak() override;
  void PageBreak() override;
  void Field(FieldKind kind) override;
  void CloseParagraph() override;
  void EndDocument(uint64_t paragraphs) override;
  uint64_t Produced() const override { return out_.written() + line_.size(); }

  // Appends `s` as a JSON string, quotes included (escaping as docs/json.md).
  static void AppendString(std::string_view s, std::string& out);

 private:
  void Line();
  OutputTarget& out_;
  std::string line_;
  int64_t truncatedAt_ = -1;  // salvaged from a file cut there
};

// The names used in JSON and HTML for reported values.
const char* AlignmentName(int32_t alignment);
const char* TabKindName(int32_t kind);
const char* LeaderText(int32_t leader);
// The names OpenDocument gives them (fo:text-align, style:type of a tab
// stop), for the ODT writer and the librevenge bridge alike.
const char* OdfAlignment(int32_t alignment);
const char* OdfTabType(int32_t kind);

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_WRITERS_H
