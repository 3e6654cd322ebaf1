// Test documents made with the document writer, and a sink that records the
// model as short lines.
#ifndef JWHOST_TESTS_FIXTURES_H
#define JWHOST_TESTS_FIXTURES_H

#include <string>
#include <vector>

#include "jwhost/model.h"
#include "jwhost/reader.h"
#include "jwwriter/document.h"

namespace jwhost::test {

// A version 2 document with two fonts, no default tab stops, ruler 2
// (centred, indents 720/360/-360 relative, spacing bytes 1, 2, 3, tabs
// right-dot at 2000 and decimal at 4000) and ruler 3 (left, plain).
jwt::DocumentSpec BaseSpec();

// The DocumentSpec with `content` filled in (one block each unless sizes say).
std::vector<uint8_t> Document(const jwt::ContentBuilder& content, jwt::SplitSizes sizes = {});
std::vector<uint8_t> Document(jwt::DocumentSpec spec, const jwt::ContentBuilder& content,
                              jwt::SplitSizes sizes = {});

// Records the model:
//   "doc <format> v<version>", "section", "font <n> <kind> <name>",
//   "para a<align> l<left> r<right> f<first> s<line>/<before>/<after> tabs<k:l:p,...>",
//   "span f<font> <name|-> h<height> a<attr hex>", "text <utf8>", "tab", "br",
//   "page", "field <0|1|2>", "/span", "/para", "end <n>".
class RecordingSink : public ModelSink {
 public:
  void StartDocument(const DocumentInfo& info) override;
  void StartSection() override { lines.push_back("section"); }
  void Font(const FontEntry& f) override;
  void OpenParagraph(const ParagraphFormat& f) override;
  void OpenSpan(const CharFormat& c, const std::string* name) override;
  void Text(std::string_view t) override { lines.push_back("text " + std::string(t)); }
  void Tab() override { lines.push_back("tab"); }
  void LineBreak() override { lines.push_back("br"); }
  void PageBreak() override { lines.push_back("page"); }
  void Field(FieldKind k) override {
    lines.push_back("field " + std::to_string(static_cast<int>(k)));
  }
  void CloseSpan() override { lines.push_back("/span"); }
  void CloseParagraph() override { lines.push_back("/para"); }
  void EndDocument(uint64_t n) override { lines.push_back("end " + std::to_string(n)); }

  // Only the lines that start with one of the prefixes.
  std::vector<std::string> Only(const std::vector<std::string>& prefixes) const;
  std::vector<std::string> lines;
};

// Reads a whole document from bytes into a RecordingSink.
RecordingSink ReadBytes(std::vector<uint8_t> bytes, const ReadOptions& options = {});

// A fresh folder under the test temporary directory.
std::string TempDir(const std::string& name);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadFile(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace jwhost::test

#endif  // JWHOST_TESTS_FIXTURES_H
