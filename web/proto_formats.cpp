// PROTOTYPE (until the core's table lands): the rows of the model writers.
#include <algorithm>
#include <cctype>

#include "jwhost/convert.h"
#include "jwhost/formats.h"
#include "jwhost/html_writer.h"
#include "jwhost/markdown_writer.h"
#include "jwhost/output.h"
#include "jwhost/writers.h"

namespace jwhost {
namespace {
// Gives each writer class a factory of one common signature, so that its address can stand in a
// row of kFormats. The options parameter is unnamed because a writer built here receives only the
// output target.
template <class W>
std::unique_ptr<ModelSink> Make(OutputTarget& out, const ConvertOptions&) {
  return std::make_unique<W>(out);
}
constexpr std::string_view kTextAliases[] = {"txt"};
constexpr std::string_view kTextExtensions[] = {"txt", "text"};
constexpr std::string_view kHtmlAliases[] = {"htm"};
constexpr std::string_view kHtmlExtensions[] = {"html", "htm"};
constexpr std::string_view kJsonAliases[] = {"jsonl"};
constexpr std::string_view kJsonExtensions[] = {"jsonl", "json"};
constexpr std::string_view kMarkdownAliases[] = {"md"};
constexpr std::string_view kMarkdownExtensions[] = {"md", "markdown"};
// Row order matters: TextFormat() returns row 0, so "text" must stay first; new rows go after it.
const Format kFormats[] = {
    {"text", kTextAliases, kTextExtensions, "text/plain; charset=utf-8",
     "plain UTF-8 text, one line per paragraph", false, &Make<TextWriter>},
    {"html", kHtmlAliases, kHtmlExtensions, "text/html; charset=utf-8", "an HTML5 page", false,
     &Make<HtmlWriter>},
    {"json", kJsonAliases, kJsonExtensions, "application/jsonl",
     "JSON Lines of the document model (docs/json.md)", false, &Make<JsonWriter>},
    {"markdown", kMarkdownAliases, kMarkdownExtensions, "text/markdown; charset=utf-8",
     "CommonMark, with GitHub's ~~strikethrough~~", false, &Make<MarkdownWriter>},
};
}  // namespace
// The table has static storage, so the span, and references or pointers to its rows, stay valid
// after the call.
std::span<const Format> Formats() { return kFormats; }
const Format& TextFormat() { return kFormats[0]; }
// Scans the rows in order, comparing the name field: "json" stops at the third row. An unmatched
// or empty name gives nullptr, so test the result before using it.
const Format* FindFormat(std::string_view name) {
  for (const Format& f : kFormats) {
    if (f.name == name) return &f;
  }
  return nullptr;
}
}  // namespace jwhost
