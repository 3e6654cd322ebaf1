// Converting one opened document into an output target: through the
// document model and a format's writer, or (the trace) through the trace
// host; and the messages of a failed or salvaged conversion.
#include "jwhost/convert.h"

#include <cstdio>
#include <memory>

#include "core/trace.h"
#include "jwhost/detect.h"
#include "jwhost/entry_points.h"
#include "jwhost/error.h"
#include "jwhost/reader.h"

namespace jwhost {

namespace {

// Trace lines one read call may record before the document counts as one
// whose output does not end (the lines of one call are held until it ends).
constexpr size_t kMaxTraceLinesPerCall = size_t{1} << 20;
void WriteTrace(ByteSource& source, OutputTarget& out, uint64_t maxOutput, bool salvage) {
  if (!salvage && ProbeDocument(source, false).chainCut) {
    throw HostError(ErrorKind::kTruncated, source.name(),
                    "truncated: the block chain runs past the end of the file (" +
                        std::to_string(source.Size()) + " bytes)");
  }
  TraceOptions options;
  options.maxLines = kMaxTraceLinesPerCall;
  options.maxReadCalls = SIZE_MAX;
  options.onCap = [&source] { source.FailAllReads(); };
  TraceHost host(Entries(), options);
  uint64_t written = 0;
  bool limit = false;
  auto flush = [&] {
    for (const std::string& line : host.lines()) {
      if (limit) break;
      out.Write(line);
      out.Put('\n');
      written += line.size() + 1;
      if (maxOutput != 0 && written > maxOutput) {
        limit = true;
        source.FailAllReads();
      }
    }
    host.ClearLines();
  };
  if (host.Alloc() == nullptr || host.LocalUp(source.host()) == nullptr) {
    throw HostError(ErrorKind::kResource, source.name(), "the filter cannot allocate its record");
  }
  host.Register();
  host.SetUser();
  int16_t opened = host.Open();
  int16_t section = -1;
  if (opened == 0) section = host.Section();
  flush();
  if (opened == 0 && section == 0) {
    while (!limit && !host.capped()) {
      host.ReadCall();
      flush();
      if (host.endOfText()) break;
    }
  }
  host.LocalDown();
  host.Free();
  if (limit || host.capped()) {
    throw HostError(ErrorKind::kOutputLimit, source.name(),
                    "output limit reached (the document's text expands without end?); "
                    "raise it with --max-output");
  }
  if (opened != 0 || section != 0) {
    // The trace host only knows -1; the reader's diagnosis says what failed.
    ModelSink none;
    ReadOptions ro;
    ro.salvage = salvage;
    DocumentReader reader(source, none, ro);
    reader.Open();
    reader.StartSection();
    throw HostError(ErrorKind::kBadOpeningCodes, source.name(), "the document cannot be opened");
  }
}

// Runs a reader over the whole document into `sink`.
ConvertResult ReadInto(ByteSource& source, ModelSink& sink, const ConvertOptions& options,
                       const CharDecoder& decoder) {
  ReadOptions ro;
  ro.decoder = &decoder;
  ro.maxOutput = options.maxOutput;
  ro.salvage = options.salvage;
  DocumentReader reader(source, sink, ro);
  reader.ReadAll();
  ConvertResult result;
  result.truncatedAt = reader.truncatedAt();
  result.paragraphs = reader.paragraphs();
  if (result.truncatedAt >= 0 && result.paragraphs == 0) {
    // An empty output would pass for a salvaged document.
    throw HostError(ErrorKind::kTruncated, source.name(),
                    "truncated: the block chain runs past the end of the file (" +
                        std::to_string(result.truncatedAt) +
                        " bytes), and no paragraph lies before the cut");
  }
  return result;
}

}  // namespace

void WriteTraceFormat(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                      const CharDecoder&) {
  WriteTrace(source, out, options.maxOutput, options.salvage);
}

std::string SalvageNote(const ConvertResult& result) {
  std::string note = "truncated at byte " + std::to_string(result.truncatedAt) + ": ";
  if (!result.paragraphsKnown) return note + "converted what could be read";
  if (result.paragraphs == 0) return note + "no paragraph could be converted";
  return note + "converted paragraphs 1 to " + std::to_string(result.paragraphs);
}

ConvertResult ConvertSource(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                            const CharDecoder& decoder) {
  const Format& format = options.format ? *options.format : TextFormat();
  if (format.convert) {
    ConvertResult result;
    result.paragraphsKnown = false;
    if (options.salvage && ProbeDocument(source, false).chainCut)
      result.truncatedAt = source.Size();
    format.convert(source, out, options, decoder);
    return result;
  }
  std::unique_ptr<ModelSink> writer = format.makeWriter(out, options);
  return ReadInto(source, *writer, options, decoder);
}
std::string FailureMessage(const std::string& input, const std::exception& e, bool verbose) {
  if (const auto* h = dynamic_cast<const HostError*>(&e)) {
    return h->file().empty() ? h->WithFile(input).Message(verbose) : h->Message(verbose);
  }
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
    return HostError(ErrorKind::kOutOfMemory, input, e.what()).Message(verbose);
  }
  return HostError(ErrorKind::kInternal, input, e.what()).Message(verbose);
}

}  // namespace jwhost
