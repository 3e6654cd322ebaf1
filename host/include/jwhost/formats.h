// The table of output formats: one row per format. The converter's --to,
// the format guessed from an output file's extension, the names of -O
// outputs, its help, its manual page, the completion and its errors all come
// from this table, so adding a format is one writer and one row (a FormatRow
// of host/core/format_registry.h in its module's register.cpp, or in
// host/core/formats.cpp for a writer of the core).
#ifndef JWHOST_FORMATS_H
#define JWHOST_FORMATS_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace jwhost {

class ByteSource;
class CharDecoder;
class ModelSink;
class OutputTarget;
struct ConvertOptions;

struct Format {
  std::string_view name;                         // what --to takes: "text"
  std::span<const std::string_view> aliases;     // other names --to takes: "txt"
  std::span<const std::string_view> extensions;  // lower case, no dot; the first names -O outputs
  std::string_view mimeType;
  std::string_view description;  // one line for --help and --list-formats
  bool binary;                   // not text: never written to a terminal unless asked for
  // The writer: a model sink that writes the document into `out` while it is
  // read. Null for a format that reads the document itself (see `convert`).
  std::unique_ptr<ModelSink> (*makeWriter)(OutputTarget& out, const ConvertOptions& options);
  // For a format that does not go through the document model (the trace of
  // the filter's calls): converts the whole document. Null otherwise.
  void (*convert)(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                  const CharDecoder& decoder) = nullptr;

  // The extension -O gives outputs, with the dot: ".txt".
  std::string Extension() const {
    std::string e(1, '.');
    e += extensions.front();
    return e;
  }
};

// Every format, in the order --help lists them.
std::span<const Format> Formats();
// By name or alias, in any case; null when no format has it.
const Format* FindFormat(std::string_view name);
// By the extension of a file name, in any case; null when the name has no
// extension or one that no format has.
const Format* FormatForPath(std::string_view path);
// The default format.
const Format& TextFormat();
// "text, html, odt, ...": the names of every format, for messages.
std::string FormatNames();

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_FORMATS_H
