// jwconv: converts documents to the formats of the host library's table.
// A thin main over jwhost: it reads the options and hands the work over.
#include <dirent.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jwhost/convert.h"
#include "jwhost/detect.h"
#include "jwhost/error.h"
#include "jwhost/messages.h"
#include "jwhost/output.h"
#include "jwhost/reader.h"

#ifndef JW_VERSION
#define JW_VERSION "0"
#endif

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The part of --help before the list of formats.
const char kUsageHead[] =
    "usage: jwconv [options] INPUT...\n"
    "Converts JustWrite and Q&A Write documents. INPUT \"-\" is standard input.\n"
    "Options take their value attached or separate (-ohtml.txt, -o html.txt,\n"
    "--to=html, --to html).\n"
    "\n"
    "  -t, --to FORMAT       the output format (below); without it, the format of\n"
    "                        the output file's extension, else text\n"
    "  -o, --output FILE     output file for one input (\"-\": standard output,\n"
    "                        the default for one input)\n"
    "  -O, --output-dir DIR  output folder for one or many inputs; each output is\n"
    "                        named after its input with the format's extension\n"
    "  -r, --recursive       inputs that are folders are walked (with -O): the\n"
    "                        documents found keep their subfolders under DIR\n"
    "  -j, --jobs N          convert N documents at the same time (default 1)\n"
    "  -e, --encoding NAME   code page of the documents (default windows-1252);\n"
    "                        single-byte code pages only (--list-encodings)\n"
    "      --salvage         convert what can be read of a cut-off document and\n"
    "                        say what was lost, rather than fail\n"
    "      --max-output N    end a document after N bytes of output (suffix K, M,\n"
    "                        G; default 256M; 0: no limit)\n"
    "      --timeout S       end a document that takes more than S seconds (each\n"
    "                        document is then read in a process of its own)\n"
    "      --page-size SIZE  paged formats: letter (default) or a4\n"
    "      --dpi N           page images: dots per inch (default 96)\n"
    "      --pages A-B       paged formats: the pages written (A-, -B, N too)\n"
    "      --max-pages N     paged formats: a document of more pages fails\n"
    "                        (default 10000)\n"
    "      --info            print what detection, the open and the section start\n"
    "                        report, without converting\n"
    "      --detect          print only what the header says (family, version,\n"
    "                        confidence)\n"
    "  -v, --verbose         messages carry the technical detail; each document\n"
    "                        converted is reported\n"
    "  -q, --quiet           no warnings, notes or summary (errors only)\n"
    "      --list-formats    the output formats, one a line\n"
    "      --list-encodings  the code pages, one a line\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version of jwconv and of the filter, and the\n"
    "                        filter's build date\n"
    "\n"
    "Formats (-t):\n";

const char kUsageTail[] =
    "\n"
    "Binary formats are not written to a terminal unless -o - asks for it.\n"
    "Exit status: 0 all converted (salvaged ones included), 1 a document failed,\n"
    "2 a usage error; a signal's usual status when interrupted (no partial file\n"
    "is left).\n";

std::string Extensions(const jwhost::Format& f) {
  std::string s;
  for (std::string_view e : f.extensions) {
    if (!s.empty()) s += ' ';
    s += '.';
    s += e;
  }
  return s;
}

void PrintHelp() {
  std::fputs(kUsageHead, stdout);
  for (const jwhost::Format& f : jwhost::Formats()) {
    std::string name(f.name);
    std::string line = "  " + name;
    line.resize(std::max<size_t>(line.size() + 1, 10), ' ');
    line += std::string(f.description) + " (" + Extensions(f) + ")";
    if (f.binary) line += ", binary";
    std::printf("%s\n", line.c_str());
  }
  std::fputs(kUsageTail, stdout);
}

void PrintFormats() {
  for (const jwhost::Format& f : jwhost::Formats()) {
    std::string name(f.name), description(f.description), mime(f.mimeType);
    std::printf("%s\t%s\t%s\t%s%s\n", name.c_str(), Extensions(f).c_str(), mime.c_str(),
                description.c_str(), f.binary ? " (binary)" : "");
  }
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "jwconv: %s\n(try jwconv --help)\n", message.c_str());
  return kExitUsage;
}

bool ParseSize(const std::string& text, uint64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || text[0] == '-') return false;
  std::string suffix(end);
  int shift = 0;
  if (suffix == "K" || suffix == "k") {
    shift = 10;
  } else if (suffix == "M" || suffix == "m") {
    shift = 20;
  } else if (suffix == "G" || suffix == "g") {
    shift = 30;
  } else if (!suffix.empty()) {
    return false;
  }
  if (shift && v > (~0ull >> shift)) return false;
  out = static_cast<uint64_t>(v) << shift;
  return true;
}

// A whole number from `low` to `high`.
bool ParseCount(const std::string& text, long low, long high, long& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

// "A-B", "A-", "-B" or "N": pages from 1.
bool ParsePages(const std::string& text, jwhost::PageOptions& page) {
  constexpr long kMax = 0x7FFFFFFF;
  size_t dash = text.find('-');
  long a = 1, b = 0;
  if (dash == std::string::npos) {
    if (!ParseCount(text, 1, kMax, a)) return false;
    b = a;
  } else {
    std::string first = text.substr(0, dash), last = text.substr(dash + 1);
    if (first.empty() && last.empty()) return false;
    if (!first.empty() && !ParseCount(first, 1, kMax, a)) return false;
    if (!last.empty() && !ParseCount(last, 1, kMax, b)) return false;
    if (b != 0 && b < a) return false;
  }
  page.firstPage = static_cast<uint32_t>(a);
  page.lastPage = static_cast<uint32_t>(b);
  return true;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name without its extension ("stdin" for standard input).
std::string Stem(const std::string& input) {
  if (input == "-") return "stdin";
  std::string base = BaseName(input);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

// The extension of a file name, without the dot; empty when it has none.
std::string ExtensionOf(const std::string& path) {
  std::string base = BaseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot + 1);
}

std::string FormatsWithExtensions() {
  std::string s;
  for (const jwhost::Format& f : jwhost::Formats()) {
    if (!s.empty()) s += ", ";
    s += std::string(f.name) + " (" + Extensions(f) + ")";
  }
  return s;
}

void PrintVersion() {
  char date[16] = {}, time[16] = {};
  const jwhost::EntryPoints& e = jwhost::Entries();
  e.getInfo(date, kInfoBuildDate);
  e.getInfo(time, kInfoBuildTime);
  date[sizeof date - 1] = time[sizeof time - 1] = '\0';
  std::printf("jwconv %s\nfilter %s, built %s %s\n", JW_VERSION, JW_VERSION, date, time);
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

bool IdOf(const std::string& path, FileId& id) {
  struct stat st;
  if (path == "-" ? ::fstat(STDIN_FILENO, &st) != 0 : ::stat(path.c_str(), &st) != 0) return false;
  // Standard input from a pipe or a terminal is no file that an output could be.
  if (path == "-" && !S_ISREG(st.st_mode)) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

// One document to convert: its path, and the path of its output under -O
// without the extension ("sub/name" for a document found by -r).
struct Input {
  std::string path;
  std::string outStem;
};

bool IsDirectory(const std::string& path) {
  struct stat st;
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The documents under `dir`, in name order, subfolders walked; `rel` is
// their path under the output folder. Hidden entries (temporary files among
// them) and the output folder itself are passed over, and so are files that
// are not documents of this family (a folder of documents holds other files
// too). Symbolic links to folders are not followed (they can make cycles).
void Walk(const std::string& dir, const std::string& rel, const FileId* outDir, bool verbose,
          std::vector<Input>& found) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    std::fprintf(stderr, "jwconv: %s: cannot read the folder: %s\n", dir.c_str(),
                 std::strerror(errno));
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    std::string under = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (outDir && st.st_dev == outDir->dev && st.st_ino == outDir->ino) continue;
      Walk(path, under, outDir, verbose, found);
      continue;
    }
    if (S_ISLNK(st.st_mode) && (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) continue;
    if (!S_ISREG(st.st_mode)) continue;
    try {
      jwhost::FileSource source(path);
      if (!jwhost::DetectSource(source).family) {
        if (verbose)
          std::fprintf(stderr, "jwconv: %s: passed over: not a document\n", path.c_str());
        continue;
      }
    } catch (const std::exception&) {
      // Unreadable: converting it says why.
    }
    std::string stem = under;
    std::string ext = ExtensionOf(name);
    if (!ext.empty()) stem.resize(stem.size() - ext.size() - 1);
    found.push_back({path, stem});
  }
}

// Creates `dir` and its parents as needed; the folders it made go into
// `made`.
bool MakeFolders(const std::string& dir, std::set<std::string>& made) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash), made)) {
    return false;
  }
  if (::mkdir(dir.c_str(), 0777) == 0) {
    made.insert(dir);
    return true;
  }
  return errno == EEXIST;
}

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
  bool haveOutFile = false;

  opterr = 0;  // the messages are jwconv's own
  for (;;) {
    int longIndex = -1;
    int c = getopt_long(argc, argv, ":t:o:O:e:j:rvqVh", kLongOptions, &longIndex);
    if (c == -1) break;
    std::string v = optarg ? optarg : "";
    long n = 0;
    switch (c) {
      case 't':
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
  if (recursive && outDir.empty() && !info && !detect) {
    return Usage("-r walks folders into an output folder: give -O DIR");
  }
  batch.verbose = verbose;

  // The code page is checked once, before any document.
  try {
    jwhost::CharDecoder check(options.encoding);
  } catch (const jwhost::HostError& e) {
    return Usage(e.Message(true));
  }

  // The output folder, when it exists, is not walked into.
  FileId outDirId{};
  bool haveOutDirId = !outDir.empty() && IdOf(outDir, outDirId);
  std::vector<Input> inputs;
  for (const std::string& arg : args) {
    if (recursive && IsDirectory(arg)) {
      std::string root = arg;
      while (root.size() > 1 && root.back() == '/') root.pop_back();
      Walk(root, "", haveOutDirId ? &outDirId : nullptr, verbose, inputs);
    } else {
      inputs.push_back({arg, Stem(arg)});
    }
  }
  if (std::count_if(inputs.begin(), inputs.end(), [](const Input& i) { return i.path == "-"; }) >
      1) {
    return Usage("standard input can be read only once");
  }
  if (inputs.empty()) {
    if (!quiet) std::fprintf(stderr, "jwconv: no document found\n");
    return 0;
  }

  if (detect || info) {
    int status = 0;
    for (const Input& input : inputs) {
      try {
        if (detect) {
          std::unique_ptr<jwhost::ByteSource> source;
          if (input.path == "-") {
            source = jwhost::FileSource::FromStandardInput();
          } else {
            source = std::make_unique<jwhost::FileSource>(input.path);
          }
          jwhost::Detection d = jwhost::DetectSource(*source);
          std::printf("%s: %s", source->name().c_str(),
                      d.family ? "this family" : "not this family");
          if (d.family) std::printf(", version %d", d.version);
          if (!d.family) {
            uint8_t head[jwhost::kDetectBytes];
            uint32_t got = source->ReadAt(0, head, sizeof head);
            std::string foreign(jwhost::ForeignFormat(head, got));
            if (!foreign.empty()) std::printf(" (it looks like %s)", foreign.c_str());
          }
          std::printf(", confidence %s (%s)\n", jwhost::ConfidenceName(d.confidence),
                      d.reason.c_str());
          if (!d.family) status = kExitFailed;
        } else {
          std::fputs(jwhost::DescribeDocument(input.path, options).c_str(), stdout);
        }
      } catch (const std::exception& e) {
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
  if (haveOutFile && outFile != "-") {
    std::string ext = ExtensionOf(outFile);
    const jwhost::Format* byExt = jwhost::FormatForPath(outFile);
    if (to.empty()) {
      if (byExt) {
        options.format = byExt;
      } else if (!ext.empty()) {
        return Usage("the extension \"." + ext + "\" of " + outFile +
                     " names no output format; the formats are " + FormatsWithExtensions() +
                     " (or choose one with --to)");
      }
    } else if (!ext.empty() && byExt != options.format && !quiet) {
      std::fprintf(stderr, "jwconv: warning: %s: the extension \".%s\" is not that of %s (%s)\n",
                   outFile.c_str(), ext.c_str(), std::string(options.format->name).c_str(),
                   Extensions(*options.format).c_str());
    }
  }
  if (haveOutFile && inputs.size() > 1) return Usage("-o takes one input; use -O DIR");
  if (outDir.empty() && inputs.size() > 1) return Usage("several inputs need -O DIR");

  // Binary output goes to a terminal only when -o - asks for it.
  if (options.format->binary && !haveOutFile && outDir.empty() && ::isatty(STDOUT_FILENO)) {
    return Usage(std::string(options.format->name) +
                 " is a binary format and standard output is a terminal: give -o FILE "
                 "(or -o - to write it there all the same)");
  }

  std::vector<jwhost::BatchJob> jobs;
  // An output folder that does not exist yet holds no input.
  bool outDirMissing = false;
  if (!outDir.empty()) {
    struct stat st;
    if (::stat(outDir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Usage(outDir + " is not a folder");
    } else {
      outDirMissing = errno == ENOENT;
    }
    std::set<std::string> names;
    for (const Input& input : inputs) {
      std::string out = outDir + "/" + input.outStem + options.format->Extension();
      if (!names.insert(out).second) return Usage("two inputs would both be written to " + out);
      jobs.push_back({input.path, out});
    }
  } else {
    jobs.push_back({inputs[0].path, haveOutFile ? outFile : "-"});
  }

  // No output may be an input (the same file through links or "." alike):
  // checked before anything is written (in a folder that is not there yet
  // no output is anything: two system calls a document less).
  std::set<FileId> inputIds;
  std::vector<std::pair<FileId, std::string>> inputFiles;
  for (const Input& input : inputs) {
    FileId id;
    if (outDirMissing) break;
    if (IdOf(input.path, id) && inputIds.insert(id).second) inputFiles.push_back({id, input.path});
  }
  for (const jwhost::BatchJob& job : jobs) {
    if (outDirMissing) break;
    FileId id;
    if (job.output == "-" || !IdOf(job.output, id) || !inputIds.count(id)) continue;
    std::string input;
    for (const auto& [inputId, path] : inputFiles) {
      if (!(inputId < id) && !(id < inputId)) input = path;
    }
    return Usage(job.output + " is the input " + input +
                 " itself: the output would replace it; choose another output");
  }

  if (!outDir.empty()) {
    std::set<std::string> folders, made;
    for (const jwhost::BatchJob& job : jobs)
      folders.insert(job.output.substr(0, job.output.rfind('/')));
    for (const std::string& folder : folders) {
      if (!MakeFolders(folder, made)) {
        std::fprintf(stderr, "jwconv: %s: cannot create the folder: %s\n", folder.c_str(),
                     std::strerror(errno));
        return kExitFailed;
      }
    }
    // In a folder made here no device or pipe can stand where an output goes.
    for (jwhost::BatchJob& job : jobs)
      job.newFolder = made.count(job.output.substr(0, job.output.rfind('/'))) != 0;
  }

  batch.progress = jobs.size() > 1 && !quiet && ::isatty(STDERR_FILENO);
  batch.quiet = quiet;
  jwhost::BatchResult result = jwhost::RunBatch(
      jobs, options, batch,
      [](const std::string& message) { std::fprintf(stderr, "jwconv: %s\n", message.c_str()); });
  if (!quiet && (jobs.size() > 1 || verbose)) {
    std::fprintf(stderr, "jwconv: %zu converted, %zu failed", result.converted, result.failed);
    if (result.salvaged) std::fprintf(stderr, ", %zu salvaged", result.salvaged);
    std::fputc('\n', stderr);
  }
  return result.failed ? kExitFailed : 0;
}
