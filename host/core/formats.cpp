// The table of output formats: the rows of the core's own writers (text,
// HTML, JSON, the trace, Markdown) and the rows that the format modules
// register (core/format_registry.h).
#include "jwhost/formats.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/format_registry.h"
#include "core/html_writer.h"
#include "core/markdown_writer.h"
#include "jwhost/convert.h"
#include "jwhost/output.h"
#include "jwhost/writers.h"

namespace jwhost {

namespace {

// HTML's column and print page are those of the paged formats.
std::unique_ptr<ModelSink> MakeHtml(OutputTarget& out, const ConvertOptions& options) {
  return std::make_unique<HtmlWriter>(out, options.page.size);
}

// The rows registered, in the order they registered. Zero-initialised
// before any constructor runs, so that a module's row may register before
// or after the core's.
constexpr size_t kMaxFormats = 32;
struct Registered {
  const Format* format;
  int rank;
  BatchRule rule;
};
Registered registered[kMaxFormats];
size_t registeredCount;

constexpr std::string_view kTextAliases[] = {"txt"};
constexpr std::string_view kTextExtensions[] = {"txt", "text"};
constexpr std::string_view kHtmlAliases[] = {"htm"};
constexpr std::string_view kHtmlExtensions[] = {"html", "htm"};
constexpr std::string_view kJsonAliases[] = {"jsonl"};
constexpr std::string_view kJsonExtensions[] = {"jsonl", "json"};
constexpr std::string_view kTraceExtensions[] = {"trace"};
constexpr std::string_view kMarkdownAliases[] = {"md"};
constexpr std::string_view kMarkdownExtensions[] = {"md", "markdown"};

const Format kText{"text",
                   kTextAliases,
                   kTextExtensions,
                   "text/plain; charset=utf-8",
                   "plain UTF-8 text, one line per paragraph",
                   false,
                   &MakeWriterOf<TextWriter>};
const Format kHtml{"html",          kHtmlAliases, kHtmlExtensions, "text/html; charset=utf-8",
                   "an HTML5 page", false,        &MakeHtml};
const Format kJson{"json",
                   kJsonAliases,
                   kJsonExtensions,
                   "application/jsonl",
                   "JSON Lines of the document model (docs/json.md)",
                   false,
                   &MakeWriterOf<JsonWriter>};
const Format kTrace{"trace",
                    {},
                    kTraceExtensions,
                    "text/plain; charset=utf-8",
                    "every call of the filter's output routines, one per line",
                    false,
                    nullptr,
                    &WriteTraceFormat};
const Format kMarkdown{"markdown",
                       kMarkdownAliases,
                       kMarkdownExtensions,
                       "text/markdown; charset=utf-8",
                       "CommonMark, with GitHub's ~~strikethrough~~",
                       false,
                       &MakeWriterOf<MarkdownWriter>};

// Ranks: text 10, html 20, odt 30, docx 40, json 50, pdf 60, png 70,
// trace 80, markdown 90, raw 100.
const FormatRow kTextRow(kText, 10);
const FormatRow kHtmlRow(kHtml, 20);
const FormatRow kJsonRow(kJson, 50);
const FormatRow kTraceRow(kTrace, 80);
const FormatRow kMarkdownRow(kMarkdown, 90);

// The table, in rank order, made on first use.
struct SortedRows {
  std::array<Format, kMaxFormats> rows;
  size_t size = 0;
  SortedRows() {
    std::stable_sort(registered, registered + registeredCount,
                     [](const Registered& a, const Registered& b) { return a.rank < b.rank; });
    for (size_t i = 0; i < registeredCount; ++i) rows[size++] = *registered[i].format;
  }
};

std::span<const Format> Rows() {
  static const SortedRows table;
  return {table.rows.data(), table.size};
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

FormatRow::FormatRow(const Format& format, int rank, BatchRule rule) noexcept {
  if (registeredCount < kMaxFormats) registered[registeredCount++] = {&format, rank, rule};
}

BatchRule BatchRuleOf(const Format& format) {
  Rows();  // the registrations are sorted once, before they are read here
  for (size_t i = 0; i < registeredCount; ++i) {
    if (registered[i].format->name == format.name) return registered[i].rule;
  }
  return {};
}

std::span<const Format> Formats() { return Rows(); }

const Format& TextFormat() { return Rows().front(); }

const Format* FindFormat(std::string_view name) {
  for (const Format& f : Rows()) {
    if (SameName(f.name, name)) return &f;
    for (std::string_view alias : f.aliases) {
      if (SameName(alias, name)) return &f;
    }
  }
  return nullptr;
}

const Format* FormatForPath(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  std::string_view ext = base.substr(dot + 1);
  for (const Format& f : Rows()) {
    for (std::string_view e : f.extensions) {
      if (SameName(e, ext)) return &f;
    }
  }
  return nullptr;
}

std::string FormatNames() {
  std::string names;
  for (const Format& f : Rows()) {
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return names;
}

}  // namespace jwhost
