// Output targets with write-then-rename.
#include "jwhost/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

}  // namespace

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
                                                 const std::string& tempPath) {
  std::unique_ptr<OutputTarget> t(new OutputTarget(path));
  int fd;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A device or a pipe (/dev/null, a FIFO) is written as it is: a
    // temporary file renamed over it would put a regular file in its place,
    // and what it receives cannot be taken back anyway.
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  } else if (!tempPath.empty()) {
    t->temp_ = tempPath;
    fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } else {
    std::string templ = TempNameFor(path, "XXXXXX");
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    // mkstemps keeps the ".part" suffix after the six X.
    fd = ::mkstemps(name.data(), 5);
    if (fd >= 0) {
      t->temp_ = name.data();
      // mkstemp creates the file 0600; give it the usual permissions.
      mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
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
    throw HostError(ErrorKind::kOutput, path, std::string("cannot write: ") + std::strerror(err));
  }
  // Not value-initialised: stdio writes before it reads.
  t->buffer_.reset(new char[kBufferSize]);
  std::setvbuf(t->stream_, t->buffer_.get(), _IOFBF, kBufferSize);
  return t;
}

OutputTarget::~OutputTarget() {
  if (isStdout_ || committed_) return;
  if (stream_ != nullptr) std::fclose(stream_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputTarget::Commit() {
  if (isStdout_) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      throw HostError(ErrorKind::kOutput, "-", "cannot write to standard output");
    }
    committed_ = true;
    return;
  }
  bool failed = std::ferror(stream_) != 0;
  failed = std::fclose(stream_) != 0 || failed;
  stream_ = nullptr;
  if (failed) {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    throw HostError(ErrorKind::kOutput, path_, "cannot write the output file");
  }
  if (temp_.empty()) {  // written in place
    committed_ = true;
    return;
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_.c_str());
    throw HostError(ErrorKind::kOutput, path_,
                    std::string("cannot put the output file in place: ") + std::strerror(err));
  }
  committed_ = true;
}

}  // namespace jwhost
