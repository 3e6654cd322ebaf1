// Output targets: files written unnamed or under a temporary name, and put in
// place whole.
#include "jwhost/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "jwhost/error.h"

namespace jwhost {

namespace {

constexpr size_t kBufferSize = 1 << 16;  // of a file's or redirected stdout's stream

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- temporary files in progress, for the signal handlers ----------------------

// One entry per temporary file being written: a thread that converts holds
// one, so 1024 covers any -j; a file that finds the table full is written
// all the same, only not removed on a signal.
constexpr int kMaxInProgress = 1024;
constexpr size_t kMaxPath = 4096;

enum SlotState : int { kFree = 0, kFilling = 1, kInUse = 2 };

// The flags and the pids apart from the paths: the handler and a forked
// child scan a few pages of flags, not the 4 MB of paths.
struct InProgressTable {
  std::atomic<int> state[kMaxInProgress];
  std::atomic<int> pid[kMaxInProgress];
  char path[kMaxInProgress][kMaxPath];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");

InProgressTable inProgress;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: kill, waitpid, unlink, signal, raise.
void OnSignal(int sig) {
  int saved = errno;
  for (int i = 0; i < kMaxInProgress; ++i) {
    int state = inProgress.state[i].load(std::memory_order_acquire);
    // Another thread may be writing a path into its slot this moment: a few
    // stores, so the handler waits for them (boundedly) rather than miss it.
    for (int spins = 0; state == kFilling && spins < 1000000; ++spins) {
      state = inProgress.state[i].load(std::memory_order_acquire);
    }
    if (state != kInUse) continue;
    int pid = inProgress.pid[i].load(std::memory_order_relaxed);
    if (pid > 0) {
      // Ended and waited for before its file goes: a child still running
      // could create the file after the unlink.
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    ::unlink(inProgress.path[i]);
  }
  errno = saved;
  // The default action ends the process once the handler returns (the signal
  // is blocked until then), so that its status is the signal's.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Holds the signals of cleanup on this thread while a temporary file is
// registered and created (another thread may still take one: hence the
// registration comes first).
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};
// Six characters of [A-Za-z0-9] from the kernel's random source.
std::string RandomTag() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[6] = {};
  int got = ::getentropy(bytes, sizeof bytes);  // getrandom(2) natively; emscripten has it too
  (void)got;  // on the rare failure the tag is merely predictable; O_EXCL keeps it safe
  std::string tag;
  for (uint8_t b : bytes) tag.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return tag;
}

// Creates `name` for writing and registers it for the signal handlers,
// registered first: a signal that another thread handles between the two
// steps must not miss the file (blocking the signals on this thread does not
// keep them from the others). `slot` gets the registration, or -1.
int CreateRegistered(const std::string& name, int flags, int& slot) {
  slot = RegisterInProgress(name);
  int fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    ForgetInProgress(slot);
    slot = -1;
    errno = err;
  }
  return fd;
}

// Creates a temporary file of a fresh name next to `path` and stores its
// name in `temp`. The file is created with mode 0666 so that the kernel
// applies the umask itself: reading the umask means setting it, which would
// change it for every thread of the process while batches convert.
int CreateFresh(const std::string& path, std::string& temp, int& slot) {
  constexpr int kAttempts = 100;
  for (int i = 0; i < kAttempts; ++i) {
    std::string name = OutputTarget::TempNameFor(path, RandomTag());
    // Readable too, as a file from mkstemp is: a caller may read back what it
    // wrote before the file is committed.
    int fd = CreateRegistered(name, O_RDWR, slot);
    if (fd >= 0) {
      temp = std::move(name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Whether an unnamed file can be given a name later: linkat() reaches it
// through /proc/self/fd (without the capability that AT_EMPTY_PATH needs).
// Asked once per process.
bool CanNameUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// Creates an unnamed file in the folder of `path` (O_TMPFILE), or returns -1
// where the file system or the kernel has none. Its mode is 0666 less the
// umask, as for a named file; it is no file of the folder's until it is
// linked, so nothing is left of it whatever ends the process.
int CreateUnnamed(const std::string& path) {
#ifdef O_TMPFILE
  if (!CanNameUnnamedFiles()) return -1;
  std::string folder = Folder(path);
  return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
  (void)path;
  return -1;
#endif
}

// Gives the unnamed file `fd` the name `name`; fails with EEXIST when
// `name` exists.
int LinkUnnamed(int fd, const std::string& name) {
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace

void InstallCleanupOnSignals() {
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&sa.sa_mask, other);
    ::sigaction(sig, &sa, nullptr);
  }
}

int CreateTemporaryFile(const std::string& path, std::string& temp, int& slot) {
  SignalsHeld held;  // until the file is registered
  return CreateFresh(path, temp, slot);
}

int RegisterInProgress(const std::string& path, int pid) {
  if (path.empty() || path.size() >= kMaxPath) return -1;
  for (int i = 0; i < kMaxInProgress; ++i) {
    int expected = kFree;
    if (!inProgress.state[i].compare_exchange_strong(expected, kFilling,
                                                     std::memory_order_acquire)) {
      continue;
    }
    std::memcpy(inProgress.path[i], path.c_str(), path.size() + 1);
    inProgress.pid[i].store(pid, std::memory_order_relaxed);
    inProgress.state[i].store(kInUse, std::memory_order_release);
    return i;
  }
  return -1;
}

void ForgetInProgress(int slot) {
  if (slot < 0 || slot >= kMaxInProgress) return;
  inProgress.state[slot].store(kFree, std::memory_order_release);
}

void ForgetAllInProgress() {
  for (std::atomic<int>& state : inProgress.state) {
    if (state.load(std::memory_order_relaxed) != kFree)
      state.store(kFree, std::memory_order_release);
  }
}

std::string OutputTarget::TempNameFor(const std::string& path, const std::string& tag) {
  return Folder(path) + "." + BaseName(path) + "." + tag + ".part";
}

std::unique_ptr<OutputTarget> OutputTarget::StandardOutput() {
  // Standard output redirected into a file or a pipe gets the same 64 KiB
  // buffer as output files, once per process (stdio would write every 4 KiB);
  // a terminal keeps its line buffering. The buffer is static: stdout
  // outlives every target.
  static const bool buffered = [] {
    static char buffer[kBufferSize];
    std::fflush(stdout);
    return !::isatty(STDOUT_FILENO) && std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer) == 0;
  }();
  (void)buffered;
  std::unique_ptr<OutputTarget> t(new OutputTarget("-"));
  t->stream_ = stdout;
  t->isStdout_ = true;
  return t;
}

std::unique_ptr<OutputTarget> OutputTarget::File(const std::string& path,
                                                 const std::string& tempPath, bool newFolder) {
  std::unique_ptr<OutputTarget> t(new OutputTarget(path));
  int fd = -1;
  struct stat st;
  if (!newFolder && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    // A device or a pipe (/dev/null, a FIFO) is written as it is: a
    // temporary file renamed over it would put a regular file in its place,
    // and what it receives cannot be taken back anyway.
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    t->direct_ = true;
  } else if (tempPath.empty() && (fd = CreateUnnamed(path)) >= 0) {
    // Named only by Commit: no temporary name to create, register, rename
    // and remove, and none that a failure or a signal could leave behind.
    t->unnamed_ = true;
  } else {
    SignalsHeld held;  // until the temporary file is registered
    if (!tempPath.empty()) {
      t->temp_ = tempPath;
      fd = CreateRegistered(tempPath, O_WRONLY, t->slot_);
    } else {
      fd = CreateFresh(path, t->temp_, t->slot_);
    }
  }
  if (fd < 0) {
    t->temp_.clear();
    throw HostError(ErrorKind::kOutput, path,
                    std::string("cannot create the output file: ") + std::strerror(errno));
  }
  t->stream_ = ::fdopen(fd, "wb");
  if (t->stream_ == nullptr) {
    int err = errno;
    ::close(fd);
    if (!t->temp_.empty()) ::unlink(t->temp_.c_str());
    t->temp_.clear();
    ForgetInProgress(t->slot_);
    t->slot_ = -1;
    throw HostError(ErrorKind::kOutput, path, std::string("cannot write: ") + std::strerror(err));
  }
  // Not value-initialised: stdio writes before it reads.
  t->buffer_.reset(new char[kBufferSize]);
  std::setvbuf(t->stream_, t->buffer_.get(), _IOFBF, kBufferSize);
  return t;
}

std::unique_ptr<OutputTarget> OutputTarget::Stream(std::FILE* stream, const std::string& name) {
  std::unique_ptr<OutputTarget> t(new OutputTarget(name));
  t->stream_ = stream;
  t->isStdout_ = true;  // written in place, never closed or renamed
  return t;
}

OutputTarget::~OutputTarget() {
  if (isStdout_ || committed_) return;
  if (stream_ != nullptr) std::fclose(stream_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
  ForgetInProgress(slot_);
}

void OutputTarget::Commit() {
  if (isStdout_) {
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
      throw HostError(ErrorKind::kOutput, path_,
                      stream_ == stdout ? "cannot write to standard output" : "cannot write");
    }
    committed_ = true;
    return;
  }
  if (unnamed_) {
    CommitUnnamed();
    return;
  }
  bool failed = std::ferror(stream_) != 0;
  failed = std::fclose(stream_) != 0 || failed;
  stream_ = nullptr;
  if (failed) {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    ForgetInProgress(slot_);
    throw HostError(ErrorKind::kOutput, path_, "cannot write the output file");
  }
  if (temp_.empty()) {  // written in place
    committed_ = true;
    return;
  }
  if (discard_) {
    ::unlink(temp_.c_str());
    committed_ = true;
    return;
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_.c_str());
    ForgetInProgress(slot_);
    throw HostError(ErrorKind::kOutput, path_,
                    std::string("cannot put the output file in place: ") + std::strerror(err));
  }
  ForgetInProgress(slot_);
  committed_ = true;
}

// The unnamed file takes the target's name when no file has it (one link),
// else a temporary name first, which is then renamed over the file there
// (a link cannot replace a name), registered for the signal handlers
// meanwhile. The stream is closed before the file gets a name, so that a
// close that fails (a file system that reports write errors late) fails the
// document while the file is still nobody's; a second descriptor keeps the
// file for the link.
void OutputTarget::CommitUnnamed() {
  std::FILE* stream = stream_;
  stream_ = nullptr;
  const int fd = discard_ ? -1 : ::dup(::fileno(stream));
  const int dupError = errno;
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  bool writeFailed = std::ferror(stream) != 0;
  writeFailed = std::fclose(stream) != 0 || writeFailed;
  if (writeFailed) throw HostError(ErrorKind::kOutput, path_, "cannot write the output file");
  if (discard_) {
    committed_ = true;
    return;
  }
  auto failed = [this](int err) {
    return HostError(ErrorKind::kOutput, path_,
                     std::string("cannot put the output file in place: ") + std::strerror(err));
  };
  if (fd < 0) throw failed(dupError);
  if (LinkUnnamed(fd, path_) == 0) {
    committed_ = true;
    return;
  }
  if (errno != EEXIST) throw failed(errno);
  constexpr int kAttempts = 100;
  int err = EEXIST;
  for (int i = 0; i < kAttempts && err == EEXIST; ++i) {
    std::string name = TempNameFor(path_, RandomTag());
    SignalsHeld held;  // until the temporary name is registered
    int slot = RegisterInProgress(name);
    if (LinkUnnamed(fd, name) != 0) {
      err = errno;
      ForgetInProgress(slot);
      continue;
    }
    err = ::rename(name.c_str(), path_.c_str()) == 0 ? 0 : errno;
    if (err != 0) ::unlink(name.c_str());
    ForgetInProgress(slot);
    if (err != 0) throw failed(err);
  }
  if (err != 0) throw failed(err);
  committed_ = true;
}

}  // namespace jwhost
