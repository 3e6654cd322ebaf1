// jwhost-raw: the raw format's helper process (see raw_format.h), started
// with exec by the converting process. Reads the document open on
// descriptor 3 into librevenge's raw text generator, whose standard output
// is the pipe its parent reads; a failure goes back on descriptor 4 as the
// error's kind (one byte) and its message.
//
//   jwhost-raw PARENT-PID NAME ENCODING MAX-OUTPUT SALVAGE(0|1)
#include <librevenge-generators/librevenge-generators.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "formats/revenge/revenge.h"
#include "jwhost/encoding.h"
#include "jwhost/error.h"
#include "jwhost/reader.h"
#include "jwhost/source.h"

namespace {

constexpr int kDocument = 3;
constexpr int kReport = 4;

void Report(jwhost::ErrorKind kind, const std::string& what) {
  std::string m(1, static_cast<char>(kind));
  m += what;
  for (size_t at = 0; at < m.size();) {
    ssize_t n = ::write(kReport, m.data() + at, m.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "jwhost-raw: a helper of the converter, not a command of its own\n");
    return 2;
  }
  // Ended with the process that started it, whatever ends that one; one
  // that is already gone is not waited for.
  const long parent = std::strtol(argv[1], nullptr, 10);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) return 70;
  int status = 0;
  try {
    const jwhost::CharDecoder& decoder = jwhost::DecoderFor(argv[3]);
    jwhost::FileSource source("/proc/self/fd/" + std::to_string(kDocument), argv[2]);
    ::close(kDocument);
    librevenge::RVNGRawTextGenerator generator(false);
    jwhost::RevengeSink sink(generator, false);
    jwhost::ReadOptions ro;
    ro.decoder = &decoder;
    ro.maxOutput = std::strtoull(argv[4], nullptr, 10);
    ro.salvage = argv[5][0] == '1';
    jwhost::DocumentReader reader(source, sink, ro);
    reader.ReadAll();
  } catch (const jwhost::HostError& e) {
    Report(e.kind(), e.what());
    status = 1;
  } catch (const std::bad_alloc& e) {
    Report(jwhost::ErrorKind::kOutOfMemory, e.what());
    status = 1;
  } catch (const std::exception& e) {
    Report(jwhost::ErrorKind::kInternal, e.what());
    status = 1;
  }
  if (std::fflush(stdout) != 0) status = 1;
  return status;
}
