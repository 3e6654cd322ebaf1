// The table of output formats and the writers' factories.
#include "jwhost/formats.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "jwhost/convert.h"
#include "jwhost/html_writer.h"
#include "jwhost/markdown_writer.h"
#include "jwhost/output.h"
#include "jwhost/raw_format.h"
#include "jwhost/revenge.h"
#include "jwhost/writers.h"

namespace jwhost {

namespace {

// ODT through libodfgen, packed when the document ends.
class RevengeOdtWriter : public ModelSink {
 public:
  // The sink writes into the generator of package_, so package_ must be built first; members are
  // initialised in the order they are declared, whatever the order in this list.
  explicit RevengeOdtWriter(OutputTarget& out) : out_(out), sink_(package_.generator(), false) {}
  void StartDocument(const DocumentInfo& info) override { sink_.StartDocument(info); }
  void StartSection() override { sink_.StartSection(); }
  void Font(const FontEntry& font) override { sink_.Font(font); }
  void OpenParagraph(const ParagraphFormat& format) override { sink_.OpenParagraph(format); }
  void OpenSpan(const CharFormat& format, const std::string* fontName) override {
    sink_.OpenSpan(format, fontName);
  }
  void Text(std::string_view utf8) override { sink_.Text(utf8); }
  void Tab() override { sink_.Tab(); }
  void LineBreak() override { sink_.LineBreak(); }
  void PageBreak() override { sink_.PageBreak(); }
  void Field(FieldKind kind) override { sink_.Field(kind); }
  void CloseSpan() override { sink_.CloseSpan(); }
  void CloseParagraph() override { sink_.CloseParagraph(); }
  // The sink has to finish before Package() is called, so that the packed file includes what
  // closing the document adds. This is the only write to out_: a conversion that stops earlier has
  // sent nothing from here.
  void EndDocument(uint64_t paragraphs) override {
    sink_.EndDocument(paragraphs);
    out_.Write(package_.Package());
  }

 private:
  OutputTarget& out_;
  // Keep this above sink_: it is then constructed before the sink that uses its generator and
  // destroyed after it.
  OdtPackage package_;
  RevengeSink sink_;
};

// Gives the writers one factory signature, so that the table can hold them as plain function
// pointers. The options are ignored; the caller owns the result.
template <class W>
std::unique_ptr<ModelSink> Make(OutputTarget& out, const ConvertOptions&) {
  return std::make_unique<W>(out);
}

// Aliases are compared with a format name, extensions with the end of a path, written without the
// dot. Case does not matter in either.
constexpr std::string_view kTextAliases[] = {"txt"};
constexpr std::string_view kTextExtensions[] = {"txt", "text"};
constexpr std::string_view kHtmlAliases[] = {"htm"};
constexpr std::string_view kHtmlExtensions[] = {"html", "htm"};
constexpr std::string_view kOdtExtensions[] = {"odt"};
constexpr std::string_view kJsonAliases[] = {"jsonl"};
constexpr std::string_view kJsonExtensions[] = {"jsonl", "json"};
constexpr std::string_view kTraceExtensions[] = {"trace"};
constexpr std::string_view kRawExtensions[] = {"raw"};
constexpr std::string_view kMarkdownAliases[] = {"md"};
constexpr std::string_view kMarkdownExtensions[] = {"md", "markdown"};

// Order counts: TextFormat() takes the first entry, lookups return the first match, and
// FormatNames() lists them in this order. "trace" and "raw" have a null factory and a function of
// their own after it, so a null factory must be expected.
const Format kFormats[] = {
    {"text", kTextAliases, kTextExtensions, "text/plain; charset=utf-8",
     "plain UTF-8 text, one line per paragraph", false, &Make<TextWriter>},
    {"html", kHtmlAliases, kHtmlExtensions, "text/html; charset=utf-8", "an HTML5 page", false,
     &Make<HtmlWriter>},
    {"odt",
     {},
     kOdtExtensions,
     "application/vnd.oasis.opendocument.text",
     "an OpenDocument text document",
     true,
     &Make<RevengeOdtWriter>},
    {"json", kJsonAliases, kJsonExtensions, "application/jsonl",
     "JSON Lines of the document model (docs/json.md)", false, &Make<JsonWriter>},
    {"trace",
     {},
     kTraceExtensions,
     "text/plain; charset=utf-8",
     "every call of the filter's output routines, one per line",
     false,
     nullptr,
     &WriteTraceFormat},
    {"markdown", kMarkdownAliases, kMarkdownExtensions, "text/markdown; charset=utf-8",
     "CommonMark, with GitHub's ~~strikethrough~~", false, &Make<MarkdownWriter>},
    {"raw",
     {},
     kRawExtensions,
     "text/plain; charset=utf-8",
     "librevenge's raw dump of the document's librevenge calls",
     false,
     nullptr,
     &WriteRawFormat},
};

// The sizes are compared first because std::equal gets no end for b and would read past a shorter
// one. The casts keep bytes from 0x80 up from reaching tolower as negative values, which is
// undefined.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::span<const Format> Formats() { return kFormats; }

const Format& TextFormat() { return kFormats[0]; }

// "MD" finds the markdown entry through its alias; an unknown or empty name gives null. The
// pointer refers to the static table and must not be freed.
const Format* FindFormat(std::string_view name) {
  for (const Format& f : kFormats) {
    if (SameName(f.name, name)) return &f;
    for (std::string_view alias : f.aliases) {
      if (SameName(alias, name)) return &f;
    }
  }
  return nullptr;
}

const Format* FormatForPath(std::string_view path) {
  size_t slash = path.rfind('/');
  // Directories go first, so that the dot in "v1.2/readme" is not taken for an extension.
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  // A leading dot marks a hidden file: ".txt" has no extension, while "a.b.HTML" yields "HTML" and
  // finds html. "notes." yields an empty extension, which matches no entry.
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  std::string_view ext = base.substr(dot + 1);
  for (const Format& f : kFormats) {
    for (std::string_view e : f.extensions) {
      if (SameName(e, ext)) return &f;
    }
  }
  return nullptr;
}

std::string FormatNames() {
  std::string names;
  for (const Format& f : kFormats) {
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return names;
}

}  // namespace jwhost
