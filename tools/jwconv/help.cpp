// jwconv's help, its lists and its version, the formats' part made from the
// table of formats.
#include "help.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "jwhost/formats.h"
#include "jwhost/reader.h"

#ifndef JW_VERSION
// Produces the text jwconv prints about itself on standard output, and two strings that main puts
// into its own messages. PrintHelp, PrintFormats and FormatsWithExtensions walk jwhost::Formats()
// on every call, so a format added to that table shows up in all three without an edit here, and
// Extensions words the extension list for each of them. The option text is a fixed string, so it
// has to be changed by hand along with the option table and the limits in main.cpp. JW_VERSION
// falls back to "0" when the build does not define it.
#define JW_VERSION "0"
#endif

namespace jwconv {

namespace {

// The part of --help before the list of formats.
const char kUsageHead[] =
    "Usage: jwconv [options] INPUT...\n"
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
    "      --salvage         convert what can be read of a cut or damaged document\n"
    "                        (gaps marked) and say what was lost, rather than fail\n"
    "      --max-output N    end a document after N bytes of output (suffix K, M,\n"
    "                        G; default 256M; 0: no limit)\n"
    "      --timeout S       end a document that takes more than S seconds (each\n"
    "                        document is then read in a process of its own)\n"
    "      --page-size SIZE  paged formats: letter (default) or a4\n"
    "      --dpi N           page images: dots per inch (default 96)\n"
    "      --pages A-B       paged formats: the pages written (A-, -B, N too)\n"
    "      --max-pages N     paged formats: a document of more pages fails\n"
    "                        (default 10000; without it, also 32 pages plus\n"
    "                        one per 8 bytes of the file)\n"
    "      --info            print detection, the header, every block, the fonts\n"
    "                        and the streams, then any failure; convert nothing\n"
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

// Printed after the format list, which is why the help is cut into two strings. The statuses 1 and
// 2 repeat kExitFailed and kExitUsage of main.cpp and must change with them.
const char kUsageTail[] =
    "\n"
    "Binary formats are not written to a terminal unless -o - asks for it.\n"
    "Exit status: 0 all converted (salvaged ones included), 1 a document failed,\n"
    "2 a usage error; a signal's usual status when interrupted (no partial file\n"
    "is left).\n";

}  // namespace

std::string Extensions(const jwhost::Format& f) {
  std::string s;
  for (std::string_view e : f.extensions) {
    // The space goes before every entry but the first, so extensions txt and text give ".txt
    // .text" with nothing trailing. A format without extensions gives an empty string.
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
    // Pads the name so that the descriptions line up. "  text" is 6 characters long and grows to
    // 10; a name of 9 characters makes 11 and grows to 13, so a long name pushes its description
    // right instead of touching it.
    line.resize(std::max<size_t>(line.size() + 2, 10), ' ');  // two spaces at least
    line += std::string(f.description) + " (" + Extensions(f) + ")";
    if (f.binary) line += ", binary";
    std::printf("%s\n", line.c_str());
  }
  std::fputs(kUsageTail, stdout);
}

void PrintFormats() {
  for (const jwhost::Format& f : jwhost::Formats()) {
    // The copies are std::string so that c_str() gives printf the terminated text that %s needs.
    std::string name(f.name), description(f.description), mime(f.mimeType);
    // Four fields separated by tabs. The "(binary)" mark is joined to the description and not
    // given a field of its own, so each line splits into the same number of fields.
    std::printf("%s\t%s\t%s\t%s%s\n", name.c_str(), Extensions(f).c_str(), mime.c_str(),
                description.c_str(), f.binary ? " (binary)" : "");
  }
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
  // Zeroed first, so a call that writes nothing leaves an empty string to print.
  char date[16] = {}, time[16] = {};
  const jwhost::EntryPoints& e = jwhost::Entries();
  e.getInfo(date, kInfoBuildDate);
  e.getInfo(time, kInfoBuildTime);
  // Puts a terminator in the last byte of both buffers, so that %s stops there at the latest.
  date[sizeof date - 1] = time[sizeof time - 1] = '\0';
  // Both version numbers are the same macro; only the date and time are asked of the filter.
  std::printf("jwconv %s\nfilter %s, built %s %s\n", JW_VERSION, JW_VERSION, date, time);
}

}  // namespace jwconv
