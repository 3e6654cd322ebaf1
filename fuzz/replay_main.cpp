// Replays fuzz inputs without libFuzzer: every file named on the command
// line, and every file in every directory named there, is passed to the
// target once. A property violation aborts; otherwise the exit status is 0
// and the number of inputs run is printed. Built with any compiler, so that
// ordinary test builds run the committed reproducers and the corpus.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_target.h"

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (std::filesystem::is_directory(argv[i], ec)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
      }
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<uint8_t> bytes;
  for (const std::string& path : paths) {
    if (!jwfuzz::ReadFileBytes(path.c_str(), bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 2;
    }
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("replay: %zu inputs, no property violated\n", paths.size());
  return 0;
}
