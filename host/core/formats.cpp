// The table of output formats: every row, those of the core's own writers
// (text, HTML, JSON, the trace, Markdown) and those of the format modules,
// whose writers are loaded when first used (core/format_registry.h).
#include "jwhost/formats.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/format_registry.h"
#include "core/html_writer.h"
#include "core/markdown_writer.h"
#include "jwhost/convert.h"
#include "jwhost/error.h"
#include "jwhost/output.h"
#include "jwhost/writers.h"

namespace jwhost {

namespace {

// HTML's column and print page are those of the paged formats.
std::unique_ptr<ModelSink> MakeHtml(OutputTarget& out, const ConvertOptions& options) {
  return std::make_unique<HtmlWriter>(out, options.page.size);
}

// Rows of the format modules: their writers are the module's, handed on
// the first time one is needed (core/format_registry.h).
const ModuleWriter& WriterOf(ModuleId id, std::string_view format) {
  for (const ModuleWriter& w : LoadModule(id).writers) {
    if (w.format == format) return w;
  }
  throw HostError(ErrorKind::kInternal, "",
                  std::string(ModuleFile(id)) + " has no writer of " + std::string(format));
}

std::unique_ptr<ModelSink> ModelWriter(ModuleId id, std::string_view format, OutputTarget& out,
                                       const ConvertOptions& options) {
  const ModuleWriter& w = WriterOf(id, format);
  if (w.makeWriter == nullptr) {
    throw HostError(
        ErrorKind::kInternal, "",
        std::string(ModuleFile(id)) + " gives no model writer of " + std::string(format));
  }
  return w.makeWriter(out, options);
}

std::unique_ptr<ModelSink> MakeOdt(OutputTarget& out, const ConvertOptions& options) {
  return ModelWriter(ModuleId::kPackage, "odt", out, options);
}
std::unique_ptr<ModelSink> MakeDocx(OutputTarget& out, const ConvertOptions& options) {
  return ModelWriter(ModuleId::kPackage, "docx", out, options);
}
#ifdef JW_HAVE_PAGED
std::unique_ptr<ModelSink> MakePdf(OutputTarget& out, const ConvertOptions& options) {
  return ModelWriter(ModuleId::kPaged, "pdf", out, options);
}
std::unique_ptr<ModelSink> MakePng(OutputTarget& out, const ConvertOptions& options) {
  return ModelWriter(ModuleId::kPaged, "png", out, options);
}
// Loads the module in the batch's thread, before it forks, so that every
// process inherits it; a module that cannot be loaded is reported by each
// document's writer instead.
void PreparePaged() {
  try {
    const ModuleWriter& w = WriterOf(ModuleId::kPaged, "pdf");
    if (w.prepare != nullptr) w.prepare();
  } catch (const HostError&) {
  }
}
#endif
void ConvertRaw(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                const CharDecoder& decoder) {
  const ModuleWriter& w = WriterOf(ModuleId::kRevenge, "raw");
  if (w.convert == nullptr) {
    throw HostError(ErrorKind::kInternal, "",
                    std::string(ModuleFile(ModuleId::kRevenge)) + " gives no raw conversion");
  }
  w.convert(source, out, options, decoder);
}

constexpr std::string_view kTextAliases[] = {"txt"};
constexpr std::string_view kTextExtensions[] = {"txt", "text"};
constexpr std::string_view kHtmlAliases[] = {"htm"};
constexpr std::string_view kHtmlExtensions[] = {"html", "htm"};
constexpr std::string_view kOdtExtensions[] = {"odt"};
constexpr std::string_view kDocxExtensions[] = {"docx"};
constexpr std::string_view kJsonAliases[] = {"jsonl"};
constexpr std::string_view kJsonExtensions[] = {"jsonl", "json"};
#ifdef JW_HAVE_PAGED
constexpr std::string_view kPdfExtensions[] = {"pdf"};
constexpr std::string_view kPngExtensions[] = {"png"};
#endif
constexpr std::string_view kTraceExtensions[] = {"trace"};
constexpr std::string_view kMarkdownAliases[] = {"md"};
constexpr std::string_view kMarkdownExtensions[] = {"md", "markdown"};
constexpr std::string_view kRawExtensions[] = {"raw"};

// A row and what the core keeps of it beside the installed Format: the
// module that writes it and how batches run it.
struct Row {
  Format format;
  ModuleId module = ModuleId::kNone;
  BatchRule rule = {};
};

#ifdef JW_HAVE_PAGED
// The paged writers take turns within a process; batches run them in
// processes.
constexpr BatchRule kPagedRule{true, &PreparePaged};
#endif

// Every row, in the order --help lists them.
const Row kRows[] = {
    {{"text", kTextAliases, kTextExtensions, "text/plain; charset=utf-8",
      "plain UTF-8 text, one line per paragraph", false, &MakeWriterOf<TextWriter>}},
    {{"html", kHtmlAliases, kHtmlExtensions, "text/html; charset=utf-8", "an HTML5 page", false,
      &MakeHtml}},
    {{"odt",
      {},
      kOdtExtensions,
      "application/vnd.oasis.opendocument.text",
      "an OpenDocument text document",
      true,
      &MakeOdt},
     ModuleId::kPackage},
    {{"docx",
      {},
      kDocxExtensions,
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      "a WordprocessingML (Office Open XML) document",
      true,
      &MakeDocx},
     ModuleId::kPackage},
    {{"json", kJsonAliases, kJsonExtensions, "application/jsonl",
      "JSON Lines of the document model (docs/json.md)", false, &MakeWriterOf<JsonWriter>}},
#ifdef JW_HAVE_PAGED
    {{"pdf",
      {},
      kPdfExtensions,
      "application/pdf",
      "PDF pages as printed (--page-size, --pages), fonts embedded",
      true,
      &MakePdf,
      nullptr},
     ModuleId::kPaged,
     kPagedRule},
    {{"png",
      {},
      kPngExtensions,
      "image/png",
      "one PNG image per page, NAME-1.png, NAME-2.png, ... (--dpi, --pages)",
      true,
      &MakePng,
      nullptr},
     ModuleId::kPaged,
     kPagedRule},
#endif
    {{"trace",
      {},
      kTraceExtensions,
      "text/plain; charset=utf-8",
      "every call of the filter's output routines, one per line",
      false,
      nullptr,
      &WriteTraceFormat}},
    {{"markdown", kMarkdownAliases, kMarkdownExtensions, "text/markdown; charset=utf-8",
      "CommonMark, with GitHub's ~~strikethrough~~", false, &MakeWriterOf<MarkdownWriter>}},
    {{"raw",
      {},
      kRawExtensions,
      "text/plain; charset=utf-8",
      "librevenge's raw dump of the document's librevenge calls",
      false,
      nullptr,
      &ConvertRaw},
     ModuleId::kRevenge},
};
constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

// The table of the rows whose module this build has (every row but where
// modules are linked in, as in the browser's build), made on first use.
struct Table {
  std::array<Format, kRowCount> formats;
  std::array<const Row*, kRowCount> rows{};
  size_t size = 0;
  Table() {
    for (const Row& r : kRows) {
      if (r.module != ModuleId::kNone && !ModuleAvailable(r.module)) continue;
      rows[size] = &r;
      formats[size++] = r.format;
    }
  }
};

const Table& TheTable() {
  static const Table table;
  return table;
}

std::span<const Format> Rows() {
  const Table& t = TheTable();
  return {t.formats.data(), t.size};
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

BatchRule BatchRuleOf(const Format& format) {
  const Table& t = TheTable();
  for (size_t i = 0; i < t.size; ++i) {
    if (t.rows[i]->format.name == format.name) return t.rows[i]->rule;
  }
  return {};
}

void PreloadModuleOf(const Format& format) {
  const Table& t = TheTable();
  for (size_t i = 0; i < t.size; ++i) {
    if (t.rows[i]->format.name != format.name || t.rows[i]->module == ModuleId::kNone) continue;
    try {
      (void)LoadModule(t.rows[i]->module);
    } catch (const HostError&) {
    }
  }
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
