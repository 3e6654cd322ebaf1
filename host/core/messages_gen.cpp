// Writes the table of messages as a JavaScript module (for the viewer) and as
// JSON (for the Python module) at build time:
//   jwhost_messages OUT.js OUT.json
#include <cstdio>
#include <string>

#include "jwhost/messages.h"

namespace {

bool WriteFile(const char* path, const std::string& text) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: jwhost_messages OUT.js OUT.json\n", stderr);
    return 2;
  }
  if (!WriteFile(argv[1], jwhost::MessagesAsJavaScript()) ||
      !WriteFile(argv[2], jwhost::MessagesAsJson())) {
    std::perror("jwhost_messages");
    return 1;
  }
  return 0;
}
