// Converting documents: one at a time, or many in parallel, each in its own
// record (and, with a timeout, in its own child process).
#ifndef JWHOST_CONVERT_H
#define JWHOST_CONVERT_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jwhost/encoding.h"
#include "jwhost/formats.h"
#include "jwhost/limits.h"
#include "jwhost/output.h"
#include "jwhost/source.h"

namespace jwhost {

// How the paged formats (PDF, page images) lay out and emit pages.
struct PageOptions {
  std::string size = "letter";  // "letter" or "a4"; 1-inch margins
  int dpi = 96;                 // page images
  uint32_t firstPage = 1;       // --pages A-B: the pages emitted
  uint32_t lastPage = 0;        // 0: to the end
  // A document that would run to more pages ends with an error. Unless
  // `maxPagesGiven`, a smaller limit by the document's size applies too
  // (PageLimitFor, jwhost/limits.h).
  uint32_t maxPages = kDefaultMaxPages;
  bool maxPagesGiven = false;
  // Set by the conversion: the file size that made maxPages smaller (-1: none).
  int64_t limitedBySize = -1;
  // Page images into a file target: page N into NAME-N.png beside it (the
  // target's own file is not kept). Otherwise, and always for standard
  // output, a device or a pipe, the first chosen page goes into the target.
  bool pageFiles = false;
};

struct ConvertOptions {
  const Format* format = &TextFormat();  // a row of Formats()
  std::string encoding = "windows-1252";
  uint64_t maxOutput = kDefaultMaxOutput;  // 0: no limit
  PageOptions page;
  // A cut or damaged document is converted as far as it can be read instead
  // of refused: the readable blocks, each gap marked by a paragraph of its
  // own (ConvertResult::truncatedAt and a SalvageReport say what was lost).
  // A whole document converts as without it.
  bool salvage = false;
};

// What one conversion produced.
struct ConvertResult {
  int64_t truncatedAt = -1;     // salvaged from a cut file: its size; -1: not cut
  uint64_t paragraphs = 0;      // paragraphs converted
  bool paragraphsKnown = true;  // false for formats that do not go through the model (trace)
};

// What salvage (ConvertOptions::salvage) found and lost in one document.
struct SalvageReport {
  bool salvaged = false;  // a cut or damaged document, converted as far as it could be read
  std::string finding;    // the diagnosis, the same as without salvage
  // Each gap in the text: "bytes 899 to 1,174 unreadable", "the rest lies
  // past the end of the file (byte 1,500)".
  std::vector<std::string> gaps;
};

// "truncated at byte N: converted paragraphs 1 to K", for a result with
// truncatedAt set.
std::string SalvageNote(const ConvertResult& result);
// "FINDING: converted paragraphs 1 to K; gaps: ...", for a salvaged document.
std::string SalvageNote(const ConvertResult& result, const SalvageReport& report);

// Converts one opened source into `out` (not committed). Throws HostError.
ConvertResult ConvertSource(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                            const CharDecoder& decoder);
// The same; `report` (when not null) receives what salvage found and lost.
ConvertResult ConvertSource(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                            const CharDecoder& decoder, SalvageReport* report);

// The trace format's converter: every output call of the filter, one per
// line, read through the trace host rather than the document model.
void WriteTraceFormat(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                      const CharDecoder& decoder);

// Opens `input` ("-": standard input), converts it to `output` ("-":
// standard output) through a temporary file, and commits it. `tempPath`
// names the temporary file (empty: a fresh name); `newFolder` is
// OutputTarget::File's. Throws HostError; no output file is left behind
// then.
ConvertResult ConvertDocument(const std::string& input, const std::string& output,
                              const ConvertOptions& options, const std::string& tempPath = "",
                              bool newFolder = false);
// The same; `report` (when not null) receives what salvage found and lost.
ConvertResult ConvertDocument(const std::string& input, const std::string& output,
                              const ConvertOptions& options, const std::string& tempPath,
                              bool newFolder, SalvageReport* report);

// The message for a failure of converting `input`: a HostError's Message
// (its detail with `verbose`); out of memory and any other exception are
// named after the file too.
std::string FailureMessage(const std::string& input, const std::exception& e, bool verbose);

// What --info prints: detection, the open's format name and version, the
// block and ruler counts of the host's probe, the font table. Throws
// HostError when the document cannot be opened (after nothing was printed).
std::string DescribeDocument(const std::string& input, const ConvertOptions& options);
// The same into `out`, which holds everything read before a failure when
// the HostError is thrown (--info prints it, then the failure): detection,
// the header, every block found with its offset and type, the fonts and the
// lists of text and code blocks.
void DescribeDocument(const std::string& input, const ConvertOptions& options, std::string& out);

struct BatchJob {
  std::string input;
  std::string output;
  // The folder of `output` was made by this run, which puts nothing there
  // but the batch's outputs (see OutputTarget::File).
  bool newFolder = false;
};

struct BatchOptions {
  int jobs = 1;               // documents converted at the same time
  double timeoutSeconds = 0;  // per document; 0: none. Uses one child process per document.
  bool progress = false;      // a progress bar on standard error
  bool verbose = false;       // messages carry the technical detail; each document is reported
  bool quiet = false;         // no notes (salvaged documents): only failures are reported
};

struct BatchResult {
  size_t converted = 0;  // salvaged ones included
  size_t failed = 0;
  size_t salvaged = 0;
};

// For tests of the process pool: when set, RunBatch calls it before it
// starts the child process of `job` (an index into its jobs); a non-zero
// result is taken as the errno of a failed fork. Null in every ordinary run.
extern int (*processStartFault)(size_t job);

// Converts every job; a failing document never stops the others. `onError`
// receives one message per failed or salvaged document (and, verbose, one
// per converted document), called from one thread at a time.
BatchResult RunBatch(const std::vector<BatchJob>& jobs, const ConvertOptions& options,
                     const BatchOptions& batch,
                     const std::function<void(const std::string&)>& onError);

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_CONVERT_H
