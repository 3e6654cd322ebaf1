// jwmake: writes a document from the jwmake markup (docs/jwmake.md) with the
// document writer (jwwriter).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "jwwriter/document.h"
#include "markup.h"

namespace {

const char kUsage[] =
    "usage: jwmake [-o OUTPUT] [INPUT]\n"
    "Writes a document from the jwmake markup (see docs/jwmake.md). INPUT and\n"
    "OUTPUT default to standard input and output.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string input = "-", output = "-";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "jwmake: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      input = a;
    }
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
  try {
    bytes = jwt::WriteDocument(jwmake::ParseMarkup(text));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jwmake: %s: %s\n", input.c_str(), e.what());
    return 1;
  }
  if (output == "-") {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::string temp = output + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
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
