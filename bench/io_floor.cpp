// jwiofloor: the input and output that jwconv does for a list of documents,
// without converting anything: each input is opened, read whole in reads of
// 64 KiB and closed; each output is made unnamed in the output folder,
// written in writes of 64 KiB and linked into place as NAME.txt, as
// OutputTarget does. Over a corpus of small documents and over one
// document of the same bytes it gives the file system's own share of the
// cost per document.
//
//   jwiofloor OUTDIR LIST
//
// LIST holds one line per document: its path and the bytes of its output.
// Prints the milliseconds the list took.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kChunk = 64 * 1024;

struct Entry {
  std::string input;
  long long outputBytes;
};

bool Fail(const std::string& what) {
  std::fprintf(stderr, "jwiofloor: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

bool One(const std::string& folder, const Entry& e, std::vector<char>& buffer) {
  int in = ::open(e.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(e.input);
  struct stat st;
  if (::fstat(in, &st) != 0) return Fail(e.input);
  for (off_t at = 0; at < st.st_size;) {
    ssize_t n = ::pread(in, buffer.data(), kChunk, at);
    if (n <= 0) break;
    at += n;
  }
  ::close(in);
  int out = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (out < 0) return Fail(folder);
  for (long long left = e.outputBytes; left > 0;) {
    size_t n = left < static_cast<long long>(kChunk) ? static_cast<size_t>(left) : kChunk;
    if (::write(out, buffer.data(), n) != static_cast<ssize_t>(n)) return Fail("write");
    left -= static_cast<long long>(n);
  }
  std::string base = e.input.substr(e.input.rfind('/') + 1);
  std::string name = folder + "/" + base.substr(0, base.rfind('.')) + ".txt";
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", out);
  if (::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return Fail(name);
  ::close(out);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jwiofloor OUTDIR LIST\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<Entry> list;
  std::ifstream in(argv[2]);
  for (Entry e; in >> e.input >> e.outputBytes;) list.push_back(e);
  if (list.empty()) {
    std::fprintf(stderr, "jwiofloor: %s: no documents\n", argv[2]);
    return 2;
  }
  std::vector<char> buffer(kChunk, 'a');
  auto start = std::chrono::steady_clock::now();
  for (const Entry& e : list) {
    if (!One(folder, e, buffer)) return 1;
  }
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%.1f\n", took.count());
  return 0;
}
