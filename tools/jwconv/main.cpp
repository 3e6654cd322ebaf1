// jwconv: converts documents to text, HTML, ODT, JSON Lines or a trace.
// A thin main over jwhost: it reads the options and hands the work over.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "jwhost/convert.h"
#include "jwhost/detect.h"
#include "jwhost/error.h"
#include "jwhost/reader.h"

#ifndef JW_VERSION
#define JW_VERSION "0"
#endif

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: jwconv [options] INPUT...\n"
    "Converts JustWrite and Q&A Write documents. INPUT \"-\" is standard input.\n"
    "\n"
    "  --to FORMAT       text, html, odt, json or trace (default: from the\n"
    "                    output file's extension, else text)\n"
    "  -o FILE           output file for one input (\"-\": standard output,\n"
    "                    the default for one input)\n"
    "  -O DIR            output folder for one or many inputs; each output is\n"
    "                    named after its input with the format's extension\n"
    "  -j N              convert N documents at the same time (default 1)\n"
    "  --encoding NAME   code page of the documents (default windows-1252;\n"
    "                    any single-byte code page iconv knows)\n"
    "  --max-output N    end a document after N bytes of text (suffix K, M, G;\n"
    "                    default 256M; 0: no limit)\n"
    "  --timeout S       end a document that takes more than S seconds (each\n"
    "                    document is then read in a process of its own)\n"
    "  --info            print what detection, the open and the section start\n"
    "                    report, without converting\n"
    "  --detect          print only what the header says (family, version,\n"
    "                    confidence)\n"
    "  --help            this text\n"
    "  --version         the version of jwconv and of the filter\n"
    "\n"
    "Exit status: 0 all converted, 1 a document failed, 2 a usage error.\n";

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

std::string Stem(const std::string& input) {
  if (input == "-") return "stdin";
  size_t slash = input.rfind('/');
  std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

void PrintVersion() {
  char date[16] = {}, time[16] = {};
  const jwhost::EntryPoints& e = jwhost::Entries();
  e.getInfo(date, kInfoBuildDate);
  e.getInfo(time, kInfoBuildTime);
  std::printf("jwconv %s (filter built %s %s)\n", JW_VERSION, date, time);
}

}  // namespace

int main(int argc, char** argv) {
  jwhost::ConvertOptions options;
  jwhost::BatchOptions batch;
  std::string outFile, outDir, to;
  bool info = false, detect = false;
  std::vector<std::string> inputs;
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const std::string& name, std::string& into) -> bool {
      size_t eq = arg.find('=');
      if (eq != std::string::npos && arg.compare(0, eq, name) == 0) {
        into = arg.substr(eq + 1);
        return true;
      }
      if (arg != name) return false;
      if (i + 1 >= argc) {
        into.clear();
        throw std::string("option " + name + " needs a value");
      }
      into = argv[++i];
      return true;
    };
    try {
      std::string v;
      if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
        inputs.push_back(arg);
      } else if (arg == "--") {
        endOfOptions = true;
      } else if (arg == "--help" || arg == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (arg == "--version") {
        PrintVersion();
        return 0;
      } else if (arg == "--info") {
        info = true;
      } else if (arg == "--detect") {
        detect = true;
      } else if (value("--to", v) || value("-t", v)) {
        to = v;
      } else if (value("-o", v) || value("--output", v)) {
        outFile = v;
      } else if (value("-O", v) || value("--output-dir", v)) {
        outDir = v;
      } else if (value("--encoding", v)) {
        options.encoding = v;
      } else if (value("--max-output", v)) {
        if (!ParseSize(v, options.maxOutput)) return Usage("bad --max-output value \"" + v + "\"");
      } else if (value("--timeout", v)) {
        char* end = nullptr;
        batch.timeoutSeconds = std::strtod(v.c_str(), &end);
        if (end == v.c_str() || *end != '\0' || batch.timeoutSeconds <= 0) {
          return Usage("bad --timeout value \"" + v + "\"");
        }
      } else if (value("-j", v) || value("--jobs", v)) {
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        if (end == v.c_str() || *end != '\0' || n < 1 || n > 1024) {
          return Usage("bad -j value \"" + v + "\"");
        }
        batch.jobs = static_cast<int>(n);
      } else if (arg.size() > 2 && arg[1] == 'j' && arg[0] == '-') {
        char* end = nullptr;
        long n = std::strtol(arg.c_str() + 2, &end, 10);
        if (*end != '\0' || n < 1 || n > 1024) return Usage("bad -j value \"" + arg + "\"");
        batch.jobs = static_cast<int>(n);
      } else {
        return Usage("unknown option " + arg);
      }
    } catch (const std::string& message) {
      return Usage(message);
    }
  }
  if (inputs.empty()) return Usage("no input file");

  // The code page is checked once, before any document.
  try {
    jwhost::CharDecoder check(options.encoding);
  } catch (const jwhost::HostError& e) {
    return Usage(e.what());
  }

  if (detect || info) {
    int status = 0;
    for (const std::string& input : inputs) {
      try {
        if (detect) {
          std::unique_ptr<jwhost::ByteSource> source;
          if (input == "-") {
            source = jwhost::FileSource::FromStandardInput();
          } else {
            source = std::make_unique<jwhost::FileSource>(input);
          }
          jwhost::Detection d = jwhost::DetectSource(*source);
          std::printf("%s: %s", source->name().c_str(),
                      d.family ? "this family" : "not this family");
          if (d.family) std::printf(", version %d", d.version);
          std::printf(", confidence %s (%s)\n", jwhost::ConfidenceName(d.confidence),
                      d.reason.c_str());
          if (!d.family) status = kExitFailed;
        } else {
          std::fputs(jwhost::DescribeDocument(input, options).c_str(), stdout);
        }
      } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "jwconv: %s\n", e.what());
        status = kExitFailed;
      }
    }
    return status;
  }

  if (!to.empty()) {
    const jwhost::Format* f = jwhost::FindFormat(to);
    if (!f) {
      std::string message = "unknown output format \"" + to + "\" (";
      message += jwhost::FormatNames();
      message += ")";
      return Usage(message);
    }
    options.format = f;
  } else if (!outFile.empty() && outFile != "-") {
    const jwhost::Format* f = jwhost::FormatForPath(outFile);
    options.format = f ? f : &jwhost::TextFormat();
  }
  if (!outFile.empty() && !outDir.empty()) return Usage("-o and -O exclude each other");
  if (!outFile.empty() && inputs.size() > 1) return Usage("-o takes one input; use -O DIR");
  if (outDir.empty() && inputs.size() > 1) return Usage("several inputs need -O DIR");

  std::vector<jwhost::BatchJob> jobs;
  if (!outDir.empty()) {
    struct stat st;
    if (::stat(outDir.c_str(), &st) != 0) {
      if (::mkdir(outDir.c_str(), 0777) != 0) {
        std::fprintf(stderr, "jwconv: %s: cannot create the folder: %s\n", outDir.c_str(),
                     std::strerror(errno));
        return kExitFailed;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      return Usage(outDir + " is not a folder");
    }
    std::set<std::string> names;
    for (const std::string& input : inputs) {
      std::string out = outDir + "/" + Stem(input) + options.format->Extension();
      if (!names.insert(out).second) return Usage("two inputs would both be written to " + out);
      jobs.push_back({input, out});
    }
  } else {
    jobs.push_back({inputs[0], outFile.empty() ? "-" : outFile});
  }
  if (std::count_if(inputs.begin(), inputs.end(), [](const std::string& s) { return s == "-"; }) >
      1) {
    return Usage("standard input can be read only once");
  }

  batch.progress = jobs.size() > 1 && ::isatty(STDERR_FILENO);
  jwhost::BatchResult result = jwhost::RunBatch(
      jobs, options, batch,
      [](const std::string& message) { std::fprintf(stderr, "jwconv: %s\n", message.c_str()); });
  if (jobs.size() > 1) {
    std::fprintf(stderr, "jwconv: %zu converted, %zu failed\n", result.converted, result.failed);
  }
  return result.failed ? kExitFailed : 0;
}
