// jwconv: converts documents to the formats of the host library's table.
// A thin main over jwhost: it reads the options and hands the work over.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "help.h"
#include "jwhost/convert.h"
#include "jwhost/detect.h"
#include "jwhost/error.h"
#include "jwhost/layout.h"
#include "jwhost/messages.h"
#include "jwhost/output.h"
#include "jwhost/source.h"
#include "values.h"

using jwconv::Extensions;
using jwconv::FormatsWithExtensions;
using jwconv::ParseCount;
using jwconv::ParsePages;
using jwconv::ParseSize;
using jwconv::PrintFormats;
using jwconv::PrintHelp;
using jwconv::PrintVersion;

namespace {

// Turns the command line into either a printed description of each input or one batch of
// conversions. Control runs straight down main: options are read, contradictions refused, the code
// page tried and the inputs found; then --detect and --info print and return, while a conversion
// goes on to choose its format, plan its outputs, make the folders and call RunBatch. The order
// matters: main's usage errors all come before MakeOutputFolders, so a mistyped command does not
// get as far as creating folders. The library steps for finding, planning and folder making report
// trouble as a string, where empty means success.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Returns the usage status as well as printing, so that a check in main can report and leave in a
// single return statement.
int Usage(const std::string& message) {
  std::fprintf(stderr, "jwconv: %s\n(try jwconv --help)\n", message.c_str());
  return kExitUsage;
}

// The extension of a file name, without the dot; empty when it has none.
std::string ExtensionOf(const std::string& path) {
  // The folder part is cut off first, so that a dot in a folder name is not taken for an
  // extension: "out.d/letter" has none.
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  // A dot in first place marks a hidden file, not an extension, so ".html" gives an empty string
  // while "a.b.html" gives "html".
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot + 1);
}

// Numbered from 256, above every character code, so that these values cannot collide with the
// option letters in the same switch.
enum LongOnly {
  kOptListFormats = 256,
  kOptListEncodings,
  kOptSalvage,
  kOptInfo,
  kOptDetect,
  kOptMaxOutput,
  kOptTimeout,
  kOptPageSize,
  kOptDpi,
  kOptPages,
  kOptMaxPages,
};

// With a null flag field, getopt_long returns the last field. A long option that has a short twin
// returns its letter, so one case serves both spellings. The entry of zeros ends the table and
// must stay last.
const option kLongOptions[] = {
    {"to", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, 'O'},
    {"encoding", required_argument, nullptr, 'e'},
    {"jobs", required_argument, nullptr, 'j'},
    {"recursive", no_argument, nullptr, 'r'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {"list-formats", no_argument, nullptr, kOptListFormats},
    {"list-encodings", no_argument, nullptr, kOptListEncodings},
    {"salvage", no_argument, nullptr, kOptSalvage},
    {"info", no_argument, nullptr, kOptInfo},
    {"detect", no_argument, nullptr, kOptDetect},
    {"max-output", required_argument, nullptr, kOptMaxOutput},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"page-size", required_argument, nullptr, kOptPageSize},
    {"dpi", required_argument, nullptr, kOptDpi},
    {"pages", required_argument, nullptr, kOptPages},
    {"max-pages", required_argument, nullptr, kOptMaxPages},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: an interrupted conversion leaves no temporary
  // file behind.
  jwhost::InstallCleanupOnSignals();

  jwhost::ConvertOptions options;
  options.page.pageFiles = true;  // -o NAME.png: NAME-1.png, NAME-2.png, ...
  jwhost::BatchOptions batch;
  std::string outFile, outDir, to;
  bool info = false, detect = false, recursive = false, verbose = false, quiet = false;
  // Kept apart from outFile because an empty value still counts as -o given, and because -o - has
  // to differ from no -o at the terminal check.
  bool haveOutFile = false;

  opterr = 0;  // the messages are jwconv's own
  for (;;) {
    int longIndex = -1;
    // The leading colon makes getopt_long return ':' for a missing value, which keeps that case
    // apart from an unknown option.
    int c = getopt_long(argc, argv, ":t:o:O:e:j:rvqVh", kLongOptions, &longIndex);
    if (c == -1) break;
    // optarg is null for an option that takes no value, and a std::string must not be built from a
    // null pointer.
    std::string v = optarg ? optarg : "";
    long n = 0;
    switch (c) {
      case 't':
        // Only stored here. The name is looked up after the --info and --detect branch, which
        // refuses --to whatever its value.
        to = v;
        break;
      case 'o':
        outFile = v;
        haveOutFile = true;
        break;
      case 'O':
        outDir = v;
        break;
      case 'e':
        options.encoding = v;
        break;
      case 'j':
        if (!ParseCount(v, 1, 1024, n)) return Usage("bad -j value \"" + v + "\" (1 to 1024)");
        batch.jobs = static_cast<int>(n);
        break;
      case 'r':
        recursive = true;
        break;
      case 'v':
        verbose = true;
        break;
      case 'q':
        quiet = true;
        break;
      // This option, the help and the two lists act as soon as they are met and need no input
      // file. "-h -j 0" therefore prints the help, while "-j 0 -h" stops at the bad count.
      case 'V':
        PrintVersion();
        return 0;
      case 'h':
        PrintHelp();
        return 0;
      case kOptListFormats:
        PrintFormats();
        return 0;
      case kOptListEncodings:
        for (const std::string& e : jwhost::SingleByteEncodings()) std::printf("%s\n", e.c_str());
        return 0;
      case kOptSalvage:
        options.salvage = true;
        break;
      case kOptInfo:
        info = true;
        break;
      case kOptDetect:
        detect = true;
        break;
      case kOptMaxOutput:
        if (!ParseSize(v, options.maxOutput)) return Usage("bad --max-output value \"" + v + "\"");
        break;
      case kOptTimeout: {
        char* end = nullptr;
        batch.timeoutSeconds = std::strtod(v.c_str(), &end);
        // The whole value must be a number: "2.5" passes, while "5s" leaves the "s" unread and is
        // refused. The comparison is written as a negation so that NaN, which compares false with
        // everything, is refused along with zero and negative values.
        if (end == v.c_str() || *end != '\0' || !(batch.timeoutSeconds > 0)) {
          return Usage("bad --timeout value \"" + v + "\"");
        }
        break;
      }
      case kOptPageSize:
        if (v != "letter" && v != "a4") return Usage("bad --page-size \"" + v + "\" (letter, a4)");
        options.page.size = v;
        break;
      case kOptDpi:
        if (!ParseCount(v, 1, 2400, n)) return Usage("bad --dpi value \"" + v + "\" (1 to 2400)");
        options.page.dpi = static_cast<int>(n);
        break;
      case kOptPages:
        if (!ParsePages(v, options.page)) {
          return Usage("bad --pages value \"" + v + "\" (A-B, A-, -B or N, from 1)");
        }
        break;
      case kOptMaxPages:
        if (!ParseCount(v, 1, 0x7FFFFFFF, n)) return Usage("bad --max-pages value \"" + v + "\"");
        options.page.maxPages = static_cast<uint32_t>(n);
        // Tells a limit the user chose from the default one. By the help text, only a run without
        // --max-pages has the extra limit tied to file size: for a file of 800 bytes, 32 + 100 =
        // 132 pages.
        options.page.maxPagesGiven = true;
        break;
      case ':':
        if (optopt != 0)
          return Usage(std::string("option -") + static_cast<char>(optopt) + " needs a value");
        return Usage(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        if (optopt != 0 && c == '?') {
          return Usage(std::string("unknown option -") + static_cast<char>(optopt));
        }
        return Usage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  // getopt_long normally moves operands behind the options, so "letter.jw -t html" leaves just
  // letter.jw here. A lone "-" is an operand too.
  std::vector<std::string> args(argv + optind, argv + argc);
  if (args.empty()) return Usage("no input file");

  // Options that contradict each other.
  if (info && detect) return Usage("--info and --detect exclude each other");
  if (verbose && quiet) return Usage("--verbose and --quiet exclude each other");
  if ((info || detect) && (haveOutFile || !outDir.empty() || !to.empty() || options.salvage)) {
    return Usage(std::string(info ? "--info" : "--detect") +
                 " prints what it finds and converts nothing: -o, -O, --to and --salvage "
                 "do not apply");
  }
  if (haveOutFile && !outDir.empty()) return Usage("-o and -O exclude each other");
  // --info and --detect may walk folders without -O because they write no output files.
  if (recursive && outDir.empty() && !info && !detect) {
    return Usage("-r walks folders into an output folder: give -O DIR");
  }
  batch.verbose = verbose;

  // The code page is checked once, before any document.
  try {
    // Built only for its constructor, which throws on a code page it cannot use. A bad name thus
    // ends the run once with a usage error, instead of being met again for each document.
    jwhost::CharDecoder check(options.encoding);
  } catch (const jwhost::HostError& e) {
    return Usage(e.Message(true));
  }

  jwhost::WalkOptions walk;
  walk.recursive = recursive;
  walk.outputDir = outDir;
  walk.verbose = verbose;
  jwhost::InputList found = jwhost::FindInputs(args, walk, [](const std::string& message) {
    std::fprintf(stderr, "jwconv: %s\n", message.c_str());
  });
  if (!found.usageError.empty()) return Usage(found.usageError);
  // A reference into found, which therefore has to stay alive and unchanged for the rest of main.
  const std::vector<jwhost::InputDocument>& inputs = found.documents;
  // There was at least one argument, but a search can still come back with no documents. Nothing
  // failed, so the status is 0.
  if (inputs.empty()) {
    if (!quiet) std::fprintf(stderr, "jwconv: no document found\n");
    return 0;
  }

  if (detect || info) {
    // Stays at failure once set. A bad input does not stop the loop, so the inputs after it are
    // still reported.
    int status = 0;
    for (const jwhost::InputDocument& input : inputs) {
      // Declared outside the try block so that the handler can still print what DescribeDocument
      // had put in it before throwing. Under --detect it stays empty and prints nothing.
      std::string described;  // --info: what was read before a failure
      try {
        if (detect) {
          std::unique_ptr<jwhost::ByteSource> source = jwhost::OpenInputSource(input.path);
          jwhost::Detection d = jwhost::DetectSource(*source);
          std::printf("%s: %s", source->name().c_str(),
                      d.family ? "this family" : "not this family");
          if (d.family) std::printf(", version %d", d.version);
          if (!d.family) {
            uint8_t head[jwhost::kDetectBytes];
            // A file shorter than the buffer fills only part of it, so the count read is passed on
            // and the rest of head is left alone.
            uint32_t got = source->ReadAt(0, head, sizeof head);
            std::string foreign(jwhost::ForeignFormat(head, got));
            if (!foreign.empty()) std::printf(" (it looks like %s)", foreign.c_str());
          }
          std::printf(", confidence %s (%s)\n", jwhost::ConfidenceName(d.confidence),
                      d.reason.c_str());
          // A file of another family counts as a failure, so a script can rely on the exit status:
          // 0 means that every input was recognised.
          if (!d.family) status = kExitFailed;
        } else {
          jwhost::DescribeDocument(input.path, options, described);
          std::fputs(described.c_str(), stdout);
          described.clear();
        }
      } catch (const std::exception& e) {
        std::fputs(described.c_str(), stdout);
        // Standard output may be buffered while standard error is not. Without the flush, the
        // error could appear ahead of the description it belongs after when both go to the same
        // place.
        std::fflush(stdout);
        // --info is where the technical detail is asked for.
        std::fprintf(stderr, "jwconv: %s\n",
                     jwhost::FailureMessage(input.path, e, info || verbose).c_str());
        status = kExitFailed;
      }
    }
    return status;
  }

  // The format: --to, else the output file's extension, else text. An
  // extension that names no format is refused rather than taken for text.
  if (!to.empty()) {
    const jwhost::Format* f = jwhost::FindFormat(to);
    if (!f) return Usage("unknown output format \"" + to + "\" (" + jwhost::FormatNames() + ")");
    options.format = f;
  }
  // "-" stands for standard output and has no extension to judge.
  if (haveOutFile && outFile != "-") {
    std::string ext = ExtensionOf(outFile);
    const jwhost::Format* byExt = jwhost::FormatForPath(outFile);
    if (to.empty()) {
      // A name without any extension, such as "-o letter", passes both tests and leaves
      // options.format at its default.
      if (byExt) {
        options.format = byExt;
      } else if (!ext.empty()) {
        return Usage("the extension \"." + ext + "\" of " + outFile +
                     " names no output format; the formats are " + FormatsWithExtensions() +
                     " (or choose one with --to)");
      }
    } else if (!ext.empty() && byExt != options.format && !quiet) {
      // An explicit --to wins over the name: "--to html -o a.txt" writes HTML into a.txt and only
      // warns. An extension unknown to the table warns too, since byExt is then null.
      std::fprintf(stderr, "jwconv: warning: %s: the extension \".%s\" is not that of %s (%s)\n",
                   outFile.c_str(), ext.c_str(), std::string(options.format->name).c_str(),
                   Extensions(*options.format).c_str());
    }
  }
  jwhost::OutputRequest request;
  if (haveOutFile) request.outputFile = outFile;
  request.outputDir = outDir;
  request.format = options.format;
  request.pageFiles = options.page.pageFiles;
  jwhost::OutputPlan plan = jwhost::PlanOutputs(inputs, request);
  if (!plan.usageError.empty()) return Usage(plan.usageError);

  // Binary output goes to a terminal only when -o - asks for it.
  if (options.format->binary && !haveOutFile && outDir.empty() && ::isatty(STDOUT_FILENO)) {
    return Usage(std::string(options.format->name) +
                 " is a binary format and standard output is a terminal: give -o FILE "
                 "(or -o - to write it there all the same)");
  }

  // Comes after the last usage check. A failure here is status 1 rather than 2, because the
  // command itself was well formed.
  std::string folderError = jwhost::MakeOutputFolders(plan);
  if (!folderError.empty()) {
    std::fprintf(stderr, "jwconv: %s\n", folderError.c_str());
    return kExitFailed;
  }
  const std::vector<jwhost::BatchJob>& jobs = plan.jobs;

  // Progress is shown only for several jobs and only when standard error is a terminal, so that a
  // redirected log does not fill up with it.
  batch.progress = jobs.size() > 1 && !quiet && ::isatty(STDERR_FILENO);
  batch.quiet = quiet;
  jwhost::BatchResult result = jwhost::RunBatch(
      jobs, options, batch,
      [](const std::string& message) { std::fprintf(stderr, "jwconv: %s\n", message.c_str()); });
  // A single document gets no summary unless -v asks for one.
  if (!quiet && (jobs.size() > 1 || verbose)) {
    std::fprintf(stderr, "jwconv: %zu converted, %zu failed", result.converted, result.failed);
    if (result.salvaged) std::fprintf(stderr, ", %zu salvaged", result.salvaged);
    std::fputc('\n', stderr);
  }
  // One failed document is enough: 99 converted and 1 failed still gives 1. Salvaged documents do
  // not affect the status.
  return result.failed ? kExitFailed : 0;
}
