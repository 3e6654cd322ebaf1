// The raw format, through a helper process started with exec (see
// raw_format.h).
#include "formats/revenge/raw_format.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jwhost/convert.h"
#include "jwhost/error.h"
#include "jwhost/output.h"
#include "jwhost/source.h"

// Runs the raw generator in a child process and brings its output and errors back to the caller.
// The document is put on a descriptor the child can inherit, two pipes are made, one for the dump
// and one for an error report, and the child is spawned with its descriptors and signals set up.
// The parent then copies the dump until end of file, reads the report and waits for the child.
// Only then does it choose the outcome, in the order output limit, reported error, exit status.
extern char** environ;

namespace jwhost {

namespace {

// The error number is a parameter because posix_spawn returns its error, whereas the other calls
// here leave theirs in errno.
HostError CannotStart(const ByteSource& source, int err) {
  return HostError(ErrorKind::kOutput, source.name(),
                   std::string("cannot start the raw generator's process: ") + std::strerror(err));
}

// The helper beside this library (the build tree), else where it is
// installed.
const std::string& HelperPath() {
  // Worked out once, on the first call; later calls and other threads get the same string.
  static const std::string path = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&WriteRawFormat), &info) != 0 &&
        info.dli_fname != nullptr) {
      std::string lib = info.dli_fname;
      size_t slash = lib.rfind('/');
      // A library at /opt/x/lib.so gives /opt/x/jwhost-raw: the slash is kept, the file name
      // replaced.
      std::string beside =
          (slash == std::string::npos ? std::string() : lib.substr(0, slash + 1)) + "jwhost-raw";
      if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return std::string(JW_RAW_HELPER);
  }();
  return path;
}

// Owns one descriptor, with -1 for none. Copying is disabled so that two owners can't close the
// same number; Close may be called early and again by the destructor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A descriptor of the document for the helper: the file's own, or a copy of
// the source's bytes in memory (a source that is no file). At 10 or above,
// so that placing the helper's descriptors 1, 3 and 4 overwrites none.
int DocumentDescriptor(ByteSource& source) {
  if (auto* file = dynamic_cast<FileSource*>(&source); file != nullptr && file->descriptor() >= 0) {
    return ::fcntl(file->descriptor(), F_DUPFD_CLOEXEC, 10);
  }
  Fd mem(::memfd_create("jwhost-raw-document", MFD_CLOEXEC));
  if (mem.fd < 0) return -1;
  std::vector<unsigned char> chunk(1 << 16);
  for (int64_t at = 0, size = source.Size(); at < size;) {
    uint32_t got = source.ReadAt(at, chunk.data(), static_cast<uint32_t>(chunk.size()));
    // A source that yields less than its Size() ends the copy here instead of looping forever.
    if (got == 0) break;
    // write may take only part of the chunk, so the rest is offered again from off.
    for (uint32_t off = 0; off < got;) {
      ssize_t n = ::write(mem.fd, chunk.data() + off, got - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      off += static_cast<uint32_t>(n);
    }
    at += got;
  }
  // The duplicate outlives mem, whose destructor closes the original. The shared offset stands at
  // the end of the copy, but the helper reopens the descriptor through /proc/self/fd and so starts
  // at byte 0.
  int fd = ::fcntl(mem.fd, F_DUPFD_CLOEXEC, 10);
  return fd;
}

}  // namespace

void WriteRawFormat(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                    const CharDecoder& decoder) {
  Fd document(DocumentDescriptor(source));
  if (document.fd < 0) throw CannotStart(source, errno);
  int data[2];
  int report[2];
  if (::pipe2(data, O_CLOEXEC) != 0) throw CannotStart(source, errno);
  Fd dataRead(data[0]), dataWrite(data[1]);
  if (::pipe2(report, O_CLOEXEC) != 0) throw CannotStart(source, errno);
  Fd reportRead(report[0]), reportWrite(report[1]);
  // Above the descriptors that the helper's are placed at.
  Fd dataChild(::fcntl(dataWrite.fd, F_DUPFD_CLOEXEC, 10));
  Fd reportChild(::fcntl(reportWrite.fd, F_DUPFD_CLOEXEC, 10));
  dataWrite.Close();
  reportWrite.Close();
  if (dataChild.fd < 0 || reportChild.fd < 0) throw CannotStart(source, errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves close-on-exec off on the new number, so 1, 3 and 4 survive the exec while the
  // originals, opened with it, are closed.
  posix_spawn_file_actions_adddup2(&actions, dataChild.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, document.fd, 3);
  posix_spawn_file_actions_adddup2(&actions, reportChild.fd, 4);
  // The helper's signals as a new process's: the default actions, nothing
  // blocked (this thread may hold some).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags posix_spawn ignores the mask and the default set stored above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string parent = std::to_string(::getpid());
  const std::string limit = std::to_string(options.maxOutput);
  std::string name = source.name();
  std::string encoding = decoder.encoding();
  std::string salvage = options.salvage ? "1" : "0";
  const std::string& helper = HelperPath();
  // The order must match what the helper's main reads from argv[1] to argv[5]; it refuses any
  // other count. The pointers refer to the strings above, which have to live until the spawn
  // returns.
  std::vector<char*> argv = {const_cast<char*>(helper.c_str()),
                             const_cast<char*>(parent.c_str()),
                             name.data(),
                             encoding.data(),
                             const_cast<char*>(limit.c_str()),
                             salvage.data(),
                             nullptr};
  // A signal that ends this process between the start and the registration
  // would miss the helper: they wait until it is registered (the helper
  // also ends with this thread, PR_SET_PDEATHSIG).
  sigset_t cleanup, saved;
  sigemptyset(&cleanup);
  sigaddset(&cleanup, SIGINT);
  sigaddset(&cleanup, SIGTERM);
  sigaddset(&cleanup, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &cleanup, &saved);
  pid_t pid = -1;
  const int spawnError =
      ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
  const int slot = spawnError == 0 ? RegisterInProgress("", pid) : -1;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's last write ends go here. Were one left open, the read loops below would never see
  // end of file.
  dataChild.Close();
  reportChild.Close();
  document.Close();
  if (spawnError != 0) throw CannotStart(source, spawnError);

  // Makes sure the child is waited for and unregistered on every way out, including an exception
  // from out.Write. The destructor kills first, since a helper blocked on a full pipe would
  // otherwise never exit and Wait would hang.
  struct Reaper {
    pid_t pid;
    int slot;
    int status = 0;
    bool waited = false;
    bool lost = false;  // waited for by another (the signal handler, which ended it)
    void Wait() {
      pid_t r;
      while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      lost = r < 0;
      waited = true;
      ForgetInProgress(slot);
    }
    ~Reaper() {
      if (waited) return;
      ::kill(pid, SIGKILL);
      Wait();
    }
  } reaper{pid, slot};

  bool limitHit = false;
  std::vector<char> chunk(65536);
  for (;;) {
    ssize_t n = ::read(dataRead.fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Checked before writing, so a chunk that would cross the limit is dropped whole: with a limit
    // of 1000 and 900 written, 200 more bytes stop the copy at 900. Reaching the limit exactly is
    // allowed, and 0 means no limit.
    if (options.maxOutput != 0 && out.written() + static_cast<uint64_t>(n) > options.maxOutput) {
      limitHit = true;
      ::kill(pid, SIGKILL);
      break;
    }
    out.Write(std::string_view(chunk.data(), static_cast<size_t>(n)));
  }
  dataRead.Close();
  // Read only after the dump has ended; until then the report waits in its pipe's buffer.
  std::string message;
  for (;;) {
    ssize_t n = ::read(reportRead.fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    message.append(chunk.data(), static_cast<size_t>(n));
  }
  reportRead.Close();
  reaper.Wait();
  // Comes before the status checks, because the SIGKILL sent above would otherwise be reported as
  // the helper's own failure.
  if (limitHit) {
    throw HostError(ErrorKind::kOutputLimit, source.name(),
                    "output limit of " + std::to_string(options.maxOutput) +
                        " bytes reached (the document's text expands without end?); "
                        "raise it with --max-output");
  }
  if (!message.empty()) {
    // The first byte is the error's kind, the rest its text. A leading "NAME: " is cut off, as the
    // name is passed to HostError separately: "a.doc: cut short" becomes "cut short".
    const auto kind = static_cast<ErrorKind>(static_cast<unsigned char>(message[0]));
    std::string what = message.substr(1);
    const std::string prefix = source.name() + ": ";
    if (what.compare(0, prefix.size(), prefix) == 0) what.erase(0, prefix.size());
    throw HostError(kind, source.name(), what);
  }
  const int status = reaper.status;
  if (reaper.lost) {
    // Its exit status is unknown: the dump may be cut short.
    throw HostError(ErrorKind::kOutput, source.name(), "the raw generator's process was ended");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  // 127 is the status with which a spawned child exits when the exec fails after posix_spawn has
  // already returned success.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    throw HostError(ErrorKind::kOutput, source.name(),
                    "cannot start the raw generator's process " + helper);
  }
  throw HostError(ErrorKind::kOutput, source.name(),
                  WIFSIGNALED(status) ? "the raw generator's process ended with signal " +
                                            std::to_string(WTERMSIG(status))
                                      : std::string("the raw generator's process failed"));
}

}  // namespace jwhost
