// The raw format, through a child process (see raw_format.h).
#include "formats/revenge/raw_format.h"

#include <fcntl.h>
#include <librevenge-generators/librevenge-generators.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/revenge/revenge.h"
#include "jwhost/convert.h"
#include "jwhost/error.h"
#include "jwhost/reader.h"

namespace jwhost {

namespace {

// The child: reads the document into the raw generator, whose standard
// output is the pipe; a failure goes back through `report` as the error's
// kind (one byte) and its message. Never returns.
[[noreturn]] void RunChild(ByteSource& source, const ConvertOptions& options,
                           const CharDecoder& decoder, int data, int report) {
  // What this process's standard output still held belongs to the parent.
  __fpurge(stdout);
  int status = 0;
  if (::dup2(data, STDOUT_FILENO) < 0) {
    status = 1;
  } else {
    ::close(data);
    try {
      librevenge::RVNGRawTextGenerator generator(false);
      RevengeSink sink(generator, false);
      ReadOptions ro;
      ro.decoder = &decoder;
      ro.maxOutput = options.maxOutput;
      DocumentReader reader(source, sink, ro);
      reader.ReadAll();
    } catch (const HostError& e) {
      std::string m(1, static_cast<char>(e.kind()));
      m += e.what();
      ssize_t ignored = ::write(report, m.data(), m.size());
      (void)ignored;
      status = 1;
    } catch (const std::exception& e) {
      std::string m(1, static_cast<char>(ErrorKind::kOutput));
      m += e.what();
      ssize_t ignored = ::write(report, m.data(), m.size());
      (void)ignored;
      status = 1;
    }
  }
  if (std::fflush(stdout) != 0) status = 1;
  ::_exit(status);
}

}  // namespace

void WriteRawFormat(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                    const CharDecoder& decoder) {
  int data[2];
  int report[2];
  if (::pipe2(data, O_CLOEXEC) != 0) {
    throw HostError(ErrorKind::kOutput, source.name(),
                    std::string("cannot start a process: ") + std::strerror(errno));
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(data[0]);
    ::close(data[1]);
    throw HostError(ErrorKind::kOutput, source.name(),
                    std::string("cannot start a process: ") + std::strerror(e));
  }
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(data[0]);
    ::close(report[0]);
    RunChild(source, options, decoder, data[1], report[1]);
  }
  const int forkError = errno;
  ::close(data[1]);
  ::close(report[1]);
  if (pid < 0) {
    ::close(data[0]);
    ::close(report[0]);
    throw HostError(ErrorKind::kOutput, source.name(),
                    std::string("cannot start a process: ") + std::strerror(forkError));
  }
  bool limit = false;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(data[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (options.maxOutput != 0 && out.written() + static_cast<uint64_t>(n) > options.maxOutput) {
      limit = true;
      ::kill(pid, SIGKILL);
      break;
    }
    out.Write(std::string_view(chunk, static_cast<size_t>(n)));
  }
  ::close(data[0]);
  std::string message;
  for (;;) {
    ssize_t n = ::read(report[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    message.append(chunk, static_cast<size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (limit) {
    throw HostError(ErrorKind::kOutputLimit, source.name(),
                    "output limit of " + std::to_string(options.maxOutput) +
                        " bytes reached (the document's text expands without end?); "
                        "raise it with --max-output");
  }
  if (!message.empty()) {
    const auto kind = static_cast<ErrorKind>(static_cast<unsigned char>(message[0]));
    std::string what = message.substr(1);
    const std::string prefix = source.name() + ": ";
    if (what.compare(0, prefix.size(), prefix) == 0) what.erase(0, prefix.size());
    throw HostError(kind, source.name(), what);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw HostError(ErrorKind::kOutput, source.name(), "the raw generator's process failed");
  }
}

}  // namespace jwhost
