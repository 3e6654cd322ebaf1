// Output targets: files written unnamed or under a temporary name, and put in
// place whole.
#include "jwhost/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/syscall.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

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

// One entry per temporary file or folder being written, or child process
// running: a thread that converts holds at most three at a time (its output's
// temporary name, a folder of page images, a helper process), and a batch's
// parent one per child, so 4096 covers any -j (1 to 1024). A registration that
// finds the table full fails, and so does the output that asked for it: no
// file is written that a signal would leave behind.
// In WebAssembly the table is static memory that is really allocated, and
// the page registers nothing (no signals, no children, no files): a few
// entries keep the module small.
#ifdef __EMSCRIPTEN__
constexpr int kMaxInProgress = 8;
#else
constexpr int kMaxInProgress = 4096;
#endif
constexpr size_t kMaxPath = 4096;

enum SlotState : int { kFree = 0, kFilling = 1, kInUse = 2 };

// The flags, pids and kinds apart from the paths: the handler and a forked
// child scan a few pages of flags, not the 16 MB of paths (which, never
// written, take no memory).
struct InProgressTable {
  std::atomic<int> state[kMaxInProgress];
  std::atomic<int> pid[kMaxInProgress];
  std::atomic<int> kind[kMaxInProgress];
  char path[kMaxInProgress][kMaxPath];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");

InProgressTable inProgress;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the files of the folder `path` (one level: a folder of page
// images holds files only) and the folder. Async-signal-safe: no
// allocation, only open, getdents64, unlinkat, rmdir and close.
void RemoveFolderSafely(const char* path) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && defined(SYS_getdents64)
  int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        struct Entry {
          uint64_t ino;
          int64_t off;
          unsigned short reclen;
          unsigned char type;
          char name[1];
        };
        const auto* e = reinterpret_cast<const Entry*>(buffer + at);
        at += e->reclen;
        const char* name = e->name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        ::unlinkat(dir, name, 0);
      }
    }
    ::close(dir);
  }
#else
  // Elsewhere (no signal path runs there): the folder's files through readdir.
  if (DIR* d = ::opendir(path)) {
    while (dirent* e = ::readdir(d)) {
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      ::unlinkat(::dirfd(d), name, 0);
    }
    ::closedir(d);
  }
#endif
  ::rmdir(path);
}

// Removes what one entry stands for: ends its process first (waited for: a
// child still running could create the file after the unlink), then its
// file or folder. Async-signal-safe.
void RemoveEntry(int i) {
  int pid = inProgress.pid[i].load(std::memory_order_relaxed);
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  const char* path = inProgress.path[i];
  if (path[0] == '\0') return;
  int kind = inProgress.kind[i].load(std::memory_order_relaxed);
  if (kind == kInProgressFolder) {
    RemoveFolderSafely(path);
    return;
  }
  ::unlink(path);
  if (kind == kInProgressChild) {
    // A child's page images: the folder of the same name, ".pages" for
    // ".part" (see OutputTarget::PagesFolderFor).
    char folder[kMaxPath + 8];
    size_t n = std::strlen(path);
    if (n > 5 && n + 2 < sizeof folder && std::strcmp(path + n - 5, ".part") == 0) {
      std::memcpy(folder, path, n - 5);
      std::memcpy(folder + n - 5, ".pages", 7);
      RemoveFolderSafely(folder);
    }
  }
}

// Names being created by other threads while the handler runs on one: a
// file made after the handler passed its entry would stay. Each creation of
// a temporary name counts itself in `creating` (its thread holds the
// signals meanwhile, so the handler never waits for its own thread), and
// once `dying` is set no new one starts: the thread waits for the end of
// the process instead.
std::atomic<int> creating{0};
std::atomic<bool> dying{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free flags");

// Only async-signal-safe calls: kill, waitpid, unlink, open, getdents64,
// unlinkat, rmdir, close, nanosleep, signal, raise.
void OnSignal(int sig) {
  int saved = errno;
  dying.store(true, std::memory_order_seq_cst);
  // The creations under way end (a few system calls each; at most a second).
  for (int i = 0; i < 1000 && creating.load(std::memory_order_seq_cst) > 0; ++i) {
    struct timespec ms = {0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
  // Processes first, all of them, so that none goes on writing while the
  // files are removed.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kMaxInProgress; ++i) {
      int state = inProgress.state[i].load(std::memory_order_acquire);
      // Another thread may be writing a path into its slot this moment: a few
      // stores, so the handler waits for them (boundedly) rather than miss it.
      for (int spins = 0; state == kFilling && spins < 1000000; ++spins) {
        state = inProgress.state[i].load(std::memory_order_acquire);
      }
      if (state != kInUse) continue;
      bool child = inProgress.pid[i].load(std::memory_order_relaxed) > 0;
      if (child == (pass == 0)) RemoveEntry(i);
    }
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
// Counts a creation of a temporary name for the signal handler (see
// `creating`); used where the signals of cleanup are held.
class Creating {
 public:
  Creating() {
    creating.fetch_add(1, std::memory_order_seq_cst);
    if (dying.load(std::memory_order_seq_cst)) {
      creating.fetch_sub(1, std::memory_order_seq_cst);
      // The process ends at the handler's end: nothing more is created.
      for (;;) ::pause();
    }
  }
  ~Creating() { creating.fetch_sub(1, std::memory_order_seq_cst); }
  Creating(const Creating&) = delete;
  Creating& operator=(const Creating&) = delete;
};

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
std::string RandomChars() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[6] = {};
  int got = ::getentropy(bytes, sizeof bytes);  // getrandom(2) natively; emscripten has it too
  (void)got;  // on the rare failure the tag is merely predictable; O_EXCL keeps it safe
  std::string tag;
  for (uint8_t b : bytes) tag.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return tag;
}

// Eight hex digits of the machine's name: a folder that several machines
// write (a shared file system) holds names of processes that are not this
// machine's, which this one must not judge.
std::string MachineTag() {
  static const std::string tag = [] {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    uint32_t h = 2166136261u;  // FNV-1a
    for (const char* c = host; *c != '\0'; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
    char b[16];
    std::snprintf(b, sizeof b, "%08x", h);
    return std::string(b);
  }();
  return tag;
}

// The tag of a temporary name of this process: "jwconv-PID-MACHINE-XXXXXX".
std::string RandomTag() { return TemporaryTag(RandomChars()); }

// Creates `name` for writing and registers it for the signal handlers,
// registered first: a signal that another thread handles between the two
// steps must not miss the file (blocking the signals on this thread does not
// keep them from the others). `slot` gets the registration. A full table
// fails with EMFILE: a file that a signal would leave behind is not made.
int CreateRegistered(const std::string& name, int flags, int& slot) {
  Creating creation;
  slot = RegisterInProgress(name);
  if (slot < 0) {
    errno = EMFILE;
    return -1;
  }
  int fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    ForgetInProgress(slot);
    slot = -1;
    errno = err;
  }
  return fd;
}

// The process id in a temporary name of ours ("...jwconv-PID-MACHINE-..."),
// or 0 when the name is none of ours or another machine's.
pid_t OwnerOf(const std::string& name) {
  static const std::string kMark = ".jwconv-";
  size_t at = name.find(kMark);
  if (at == std::string::npos) return 0;
  const char* p = name.c_str() + at + kMark.size();
  char* end = nullptr;
  long pid = std::strtol(p, &end, 10);
  if (end == p || *end != '-' || pid <= 0) return 0;
  if (name.compare(static_cast<size_t>(end + 1 - name.c_str()), 8, MachineTag()) != 0) return 0;
  return static_cast<pid_t>(pid);
}

// Removes, once per folder and process, the temporary files and folders of
// page images that a process of this machine left in `folder` when it was
// killed (SIGKILL leaves no chance to remove them): names
// ".NAME.jwconv-PID-MACHINE-TAG.part" and "....pages" whose process is gone.
void SweepLeftovers(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) return;
  std::vector<std::string> gone;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name[0] != '.') continue;
    bool part = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    bool pages = name.size() > 6 && name.compare(name.size() - 6, 6, ".pages") == 0;
    if (!part && !pages) continue;
    pid_t pid = OwnerOf(name);
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    gone.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : gone) {
    std::string path = folder + name;
    if (name.back() == 's') {
      RemoveFolderSafely(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }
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

int RegisterInProgress(const std::string& path, int pid, InProgressKind kind) {
  if (path.size() >= kMaxPath || (path.empty() && pid <= 0)) return -1;
  for (int i = 0; i < kMaxInProgress; ++i) {
    int expected = kFree;
    if (!inProgress.state[i].compare_exchange_strong(expected, kFilling,
                                                     std::memory_order_acquire)) {
      continue;
    }
    std::memcpy(inProgress.path[i], path.c_str(), path.size() + 1);
    inProgress.pid[i].store(pid, std::memory_order_relaxed);
    inProgress.kind[i].store(kind, std::memory_order_relaxed);
    inProgress.state[i].store(kInUse, std::memory_order_release);
    return i;
  }
  return -1;
}

int CreatePagesFolder(const std::string& folder, int& slot) {
  SignalsHeld held;  // until the folder is registered
  Creating creation;
  slot = RegisterInProgress(folder, 0, kInProgressFolder);
  if (slot < 0) {
    errno = EMFILE;
    return -1;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    int err = errno;
    ForgetInProgress(slot);
    slot = -1;
    errno = err;
    return -1;
  }
  return 0;
}

int CreateInPagesFolder(const std::string& path) {
  SignalsHeld held;
  Creating creation;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

void RemovePagesFolder(const std::string& folder, int slot) {
  RemoveFolderSafely(folder.c_str());
  ForgetInProgress(slot);
}

std::string TemporaryTag(const std::string& unique) {
  return "jwconv-" + std::to_string(::getpid()) + "-" + MachineTag() + "-" + unique;
}

std::string OutputTarget::PagesFolderFor(const std::string& path) const {
  // A child's parent knows its temporary name, and so the folder beside it.
  if (!linkName_.empty() && linkName_.size() > 5)
    return linkName_.substr(0, linkName_.size() - 5) + ".pages";
  if (!temp_.empty() && temp_.size() > 5) return temp_.substr(0, temp_.size() - 5) + ".pages";
  return Folder(path) + "." + BaseName(path) + "." + RandomTag() + ".pages";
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
  // What killed processes of this machine left in the folder goes first; a
  // folder this run made holds nothing of theirs.
  if (!newFolder) SweepLeftovers(Folder(path));
  int fd = -1;
  struct stat st;
  if (!newFolder && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    // A device or a pipe (/dev/null, a FIFO) is written as it is: a
    // temporary file renamed over it would put a regular file in its place,
    // and what it receives cannot be taken back anyway.
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    t->direct_ = true;
  } else if ((fd = CreateUnnamed(path)) >= 0) {
    // Named only by Commit: no temporary name to create, register, rename
    // and remove, and none that a failure or a signal could leave behind.
    // A caller that chose the temporary name (a parent that may kill this
    // process) gets it as the name the file takes before it is renamed over
    // one that exists.
    t->unnamed_ = true;
    t->linkName_ = tempPath;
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
      if (writeError_ == 0) writeError_ = errno;
      std::string message = stream_ == stdout ? "cannot write to standard output" : "cannot write";
      if (writeError_ != 0) message += std::string(": ") + std::strerror(writeError_);
      throw HostError(ErrorKind::kOutput, path_, message);
    }
    committed_ = true;
    return;
  }
  if (unnamed_) {
    CommitUnnamed();
    return;
  }
  bool failed = std::ferror(stream_) != 0;
  if (std::fclose(stream_) != 0 && !failed) {
    failed = true;
    if (writeError_ == 0) writeError_ = errno;
  }
  stream_ = nullptr;
  if (failed) {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    ForgetInProgress(slot_);
    throw WriteFailed();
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
  if (std::fclose(stream) != 0 && !writeFailed) {
    writeFailed = true;
    if (writeError_ == 0) writeError_ = errno;
  }
  if (writeFailed) throw WriteFailed();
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
    // The name a parent chose, which it removes if it must end this process
    // now; else a fresh one.
    std::string name = i == 0 && !linkName_.empty() ? linkName_ : TempNameFor(path_, RandomTag());
    SignalsHeld held;  // until the temporary name is registered
    Creating creation;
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

HostError OutputTarget::WriteFailed() const {
  std::string message = "cannot write the output file";
  if (writeError_ != 0) message += std::string(": ") + std::strerror(writeError_);
  return HostError(ErrorKind::kOutput, path_, message);
}

void OutputTarget::NoteWriteError() {
  if (writeError_ == 0) writeError_ = errno != 0 ? errno : EIO;
}

}  // namespace jwhost
