// jwmake: writes a document from the jwmake markup (docs/jwmake.md) with the
// document writer (jwwriter).
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "jwwriter/document.h"
#include "markup.h"

namespace {

#ifndef JW_VERSION
#define JW_VERSION "0"
#endif

const char kUsage[] =
    "Usage: jwmake [-o OUTPUT] [INPUT]\n"
    "Writes a document from the jwmake markup (see docs/jwmake.md). INPUT and\n"
    "OUTPUT default to standard input and output; a document is not written\n"
    "to a terminal unless -o - asks for it.\n"
    "\n"
    "  -o, --output FILE  the document (\"-\": standard output)\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version of jwmake\n";

// Returns the exit status 2, so that main can return the call itself; failures of reading, parsing
// or writing give 1.
int Usage(const std::string& message) {
  std::fprintf(stderr, "jwmake: %s\n(try jwmake --help)\n", message.c_str());
  return 2;
}

// Each long option returns the letter of its short form, so one switch serves both; the row of
// zeros ends the table.
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  std::string input = "-", output = "-";
  // Tells "-o -" from the default, since `output` is "-" in both cases.
  bool explicitOutput = false;
  // Silences getopt's own messages; the leading ':' in the option string makes a missing value
  // come back as ':' instead of '?'.
  opterr = 0;
  for (;;) {
    int c = getopt_long(argc, argv, ":o:hV", kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'o':
        output = optarg;
        explicitOutput = true;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case 'V':
        std::printf("jwmake %s\n", JW_VERSION);
        return 0;
      case ':':
        return Usage(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        // For an unknown short option optopt holds its letter; for an unknown long one it is 0,
        // and the text comes from argv.
        if (optopt != 0) return Usage(std::string("unknown option -") + static_cast<char>(optopt));
        return Usage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (argc - optind > 1) return Usage("one input at most");
  if (optind < argc) input = argv[optind];
  // A document is binary: a terminal gets it only when -o - asks for it.
  if (output == "-" && !explicitOutput && ::isatty(STDOUT_FILENO)) {
    return Usage(
        "a document is binary and standard output is a terminal: give -o FILE (or -o - to "
        "write it there all the same)");
  }
  std::string text;
  if (input == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "jwmake: %s: cannot open\n", input.c_str());
      return 1;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<uint8_t> bytes;
  // The whole document is built in memory here, so a fault in the markup or the limits leaves an
  // existing output file as it was.
  try {
    // The limits of the format are checked before anything is written: the
    // writer would write a document that no reader can read.
    jwmake::MarkupLines lines;
    // `lines` is filled by the parser so that CheckLimits can name the line of the markup at
    // fault.
    jwt::DocumentSpec spec = jwmake::ParseMarkup(text, &lines);
    jwmake::CheckLimits(spec, lines);
    jwt::WrittenDocument written = jwt::DocumentWriter(spec).Write();
    // These limits concern the written form, so they can be checked only after Write; the first
    // fault is reported through the catch below.
    std::vector<jwt::LimitFault> faults = jwt::CheckLayout(written);
    if (!faults.empty()) {
      throw std::runtime_error("beyond " + faults.front().limit + ": " + faults.front().message);
    }
    bytes = std::move(written.bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jwmake: %s: %s\n", input.c_str(), e.what());
    return 1;
  }
  if (output == "-") {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // The temporary file lies beside the output, so the rename stays in one folder and replaces an
  // old document in one step.
  std::string temp = output + ".part";
  {
    // The enclosing block closes the file before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, and flushing brings out errors
    // still held back by buffering, so one test covers all three.
    if (!out.flush()) {
      std::remove(temp.c_str());
      std::fprintf(stderr, "jwmake: %s: cannot write\n", output.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    std::remove(temp.c_str());
    std::fprintf(stderr, "jwmake: %s: cannot write\n", output.c_str());
    return 1;
  }
  return 0;
}
