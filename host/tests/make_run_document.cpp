// jwhost_run_document COUNT BYTE FILE: writes a run document (hostile_docs.h)
// for the read-back tests and the benchmarks.
#include <cstdio>
#include <cstdlib>

#include "hostile_docs.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: jwhost_run_document COUNT BYTE FILE\n");
    return 2;
  }
  auto count = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
  auto byte = static_cast<uint8_t>(std::strtoul(argv[2], nullptr, 0));
  std::vector<uint8_t> doc = jwhost::test::RunDocument(count, byte);
  std::FILE* f = std::fopen(argv[3], "wb");
  if (f == nullptr || std::fwrite(doc.data(), 1, doc.size(), f) != doc.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
