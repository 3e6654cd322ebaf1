// The extension module jwfilter._jwfilter: detection, conversion into every
// format of the host library's table, and the document model as JSON Lines
// records read paragraph by paragraph. The Python package (jwfilter/) wraps
// it; errors become the exception classes of jwfilter.errors.
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "jwhost/convert.h"
#include "jwhost/detect.h"
#include "jwhost/encoding.h"
#include "jwhost/error.h"
#include "jwhost/formats.h"
#include "jwhost/layout.h"
#include "jwhost/messages.h"
#include "jwhost/output.h"
#include "jwhost/reader.h"
#include "jwhost/source.h"
#include "jwhost/writers.h"

namespace py = pybind11;

namespace {

// A Python exception raised while a conversion runs (in a file object's
// read, or Ctrl-C seen by the conversion's checks), kept until the
// conversion has ended and raised then instead of the conversion's error.
// Used with the GIL held.
class PendingError {
 public:
  enum class As {
    kItself,      // raised as it is: KeyboardInterrupt, SystemExit, TypeError
    kInputCause,  // the cause of the document's InputError
  };
  // Takes the Python error that is set.
  void Keep(As as) {
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (trace != nullptr && value != nullptr) PyException_SetTraceback(value, trace);
    py::object t = py::reinterpret_steal<py::object>(type);
    py::object v = py::reinterpret_steal<py::object>(value);
    py::object tb = py::reinterpret_steal<py::object>(trace);
    if (value_ && as_ == As::kItself) return;  // the first one that is raised as it is stays
    type_ = t;
    value_ = v;
    trace_ = tb;
    as_ = as;
  }
  bool itself() const { return value_ && as_ == As::kItself; }
  bool cause() const { return value_ && as_ == As::kInputCause; }
  // "TypeError: the message", without a traceback.
  std::string Describe() const {
    if (!value_) return "";
    std::string name = py::str(type_.attr("__name__"));
    std::string text = py::str(value_);
    return text.empty() ? name : name + ": " + text;
  }
  [[noreturn]] void Raise() {
    PyErr_Restore(type_.release().ptr(), value_.release().ptr(), trace_.release().ptr());
    throw py::error_already_set();
  }
  const py::object& value() const { return value_; }

 private:
  py::object type_, value_, trace_;
  As as_ = As::kInputCause;
};

// What messages call a file object: its name, when it has one.
std::string DisplayName(const py::object& file) {
  py::object shown = py::getattr(file, "name", py::none());
  return py::isinstance<py::str>(shown) ? shown.cast<std::string>() : "(file object)";
}

// A binary file object of Python's (read and seek: nothing else is asked
// of it) as a byte source. The filter's reads come while the GIL is
// released, so each takes it again. Its size is what seek(0, 2) answers
// (tell() only for an object whose seek answers None).
class PyFileSource final : public jwhost::ByteSource {
 public:
  PyFileSource(py::object file, int64_t size, PendingError& pending)
      : file_(std::move(file)), size_(size), pending_(pending) {
    name_ = DisplayName(file_);
  }
  ~PyFileSource() override {
    py::gil_scoped_acquire gil;
    file_ = py::object();
  }

  uint32_t ReadAt(int64_t pos, void* buffer, uint32_t size) override {
    if (pos < 0 || pos >= size_ || size == 0) return 0;
    py::gil_scoped_acquire gil;
    if (pending_.itself()) Fail("interrupted");
    try {
      file_.attr("seek")(pos);
      py::object data = file_.attr("read")(size);
      if (!PyObject_CheckBuffer(data.ptr()) || py::isinstance<py::str>(data)) {
        PyErr_Format(PyExc_TypeError,
                     "the file object's read() gave %s, not bytes: open the file in binary "
                     "mode ('rb')",
                     Py_TYPE(data.ptr())->tp_name);
        pending_.Keep(PendingError::As::kItself);
        Fail("read() did not give bytes");
      }
      py::buffer_info info = py::buffer(data).request();
      size_t got = static_cast<size_t>(info.size * info.itemsize);
      if (got > size) got = size;
      std::memcpy(buffer, info.ptr, got);
      return static_cast<uint32_t>(got);
    } catch (py::error_already_set& e) {
      // KeyboardInterrupt and SystemExit stay what they are; any other
      // error of the file object is the document's input error, whose
      // cause it is.
      const bool base = !e.matches(PyExc_Exception);
      e.restore();
      pending_.Keep(base ? PendingError::As::kItself : PendingError::As::kInputCause);
      Fail("cannot read: " + pending_.Describe());
    }
  }
  int64_t Size() const override { return size_; }

 private:
  [[noreturn]] void Fail(const std::string& detail) {
    throw jwhost::HostError(jwhost::ErrorKind::kInput, name_, detail);
  }
  py::object file_;
  int64_t size_ = 0;
  PendingError& pending_;
};

// An unnamed temporary file, read and written, for the outputs of
// conversions into memory and for streams that cannot seek: O_TMPFILE in
// $TMPDIR (or /tmp) where its file system has it, else an anonymous memory
// file. It never has a name, so no signal, not even SIGKILL, can leave it
// behind. Closed (and so gone) with the object.
class UnnamedFile {
 public:
  explicit UnnamedFile(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
#ifdef O_TMPFILE
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd_ < 0) fd_ = ::memfd_create("jwfilter-py", MFD_CLOEXEC);
    if (fd_ < 0) {
      throw jwhost::HostError(jwhost::ErrorKind::kOutput, name,
                              "cannot make a temporary file: " + std::string(strerror(errno)));
    }
    stream_ = ::fdopen(fd_, "w+b");
    if (stream_ == nullptr) {
      const int err = errno;
      ::close(fd_);
      throw jwhost::HostError(jwhost::ErrorKind::kOutput, name,
                              "cannot make a temporary file: " + std::string(strerror(err)));
    }
  }
  ~UnnamedFile() { std::fclose(stream_); }
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;
  std::FILE* stream() const { return stream_; }
  int fd() const { return fd_; }
  // A path that opens this same file again (for a FileSource).
  std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

  // The whole file, read from its start (the stream flushed first).
  std::string ReadAll(const std::string& name) {
    std::string data;
    if (std::fflush(stream_) != 0) {
      throw jwhost::HostError(jwhost::ErrorKind::kOutput, name, "cannot read back the output");
    }
    char buf[65536];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        throw jwhost::HostError(jwhost::ErrorKind::kOutput, name,
                                "cannot read back the output: " + std::string(strerror(errno)));
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return data;
  }

 private:
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
};

// Raises the class of jwfilter.errors that belongs to the error's kind.
// `cause` (when set) becomes its __cause__.
[[noreturn]] void Raise(const jwhost::HostError& e, const py::object& cause = py::none()) {
  py::module_ errors = py::module_::import("jwfilter.errors");
  const char* kind = jwhost::ErrorKindName(e.kind());
  // The plain sentence of the table of messages, as jwconv prints it; the
  // technical detail beside it, as jwconv -v adds it.
  py::object err = errors.attr("_make")(kind, e.Message(false), e.file(), e.detail());
  if (!cause.is_none()) PyException_SetCause(err.ptr(), cause.inc_ref().ptr());
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
  throw py::error_already_set();
}

// One call of the module's: the Python error kept while it ran, and the
// conversion's look for signals: every kCheckEvery at most, it takes the
// GIL and runs Python's signal handlers (in the main thread; elsewhere that
// does nothing), so that Ctrl-C ends a conversion at once with
// KeyboardInterrupt, however long the document.
struct Call {
  static constexpr std::chrono::milliseconds kCheckEvery{20};
  PendingError pending;
  std::chrono::steady_clock::time_point nextCheck = std::chrono::steady_clock::now() + kCheckEvery;
  bool interrupted = false;

  static bool Interrupted(void* context) {
    auto* call = static_cast<Call*>(context);
    if (call->interrupted) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < call->nextCheck) return false;
    call->nextCheck = now + kCheckEvery;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
      call->pending.Keep(PendingError::As::kItself);
      call->interrupted = true;
    }
    return call->interrupted;
  }
};

// The readers of this thread look for signals through `call` while it
// lives (jwhost::SetInterruptCheck).
class WatchSignals {
 public:
  explicit WatchSignals(Call& call)
      : before_(jwhost::SetInterruptCheck({&Call::Interrupted, &call})) {}
  ~WatchSignals() { jwhost::SetInterruptCheck(before_); }
  WatchSignals(const WatchSignals&) = delete;
  WatchSignals& operator=(const WatchSignals&) = delete;

 private:
  jwhost::InterruptCheck before_;
};

// Runs `body`, turning the host library's failures into Python exceptions
// (a Python error kept while the conversion ran goes first).
template <class F>
auto Guard(Call& call, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const jwhost::HostError& e) {
    if (call.pending.itself()) call.pending.Raise();
    Raise(e, call.pending.cause() ? call.pending.value() : py::none());
  } catch (const std::bad_alloc&) {
    if (call.pending.itself()) call.pending.Raise();
    PyErr_NoMemory();
    throw py::error_already_set();
  }
}

// The options of a call, checked by the package (jwfilter/__init__.py)
// before they come here: `to` a name of the table, `maxOutput` None or an
// integer from 0 to 2**64 - 1.
jwhost::ConvertOptions Options(const std::string& to, const std::string& encoding,
                               const py::object& maxOutput, bool salvage) {
  jwhost::ConvertOptions options;
  options.format = jwhost::FindFormat(to);
  if (options.format == nullptr) {
    throw py::value_error("unknown format \"" + to + "\" (" + jwhost::FormatNames() + ")");
  }
  options.encoding = encoding;
  if (!maxOutput.is_none()) {
    if (!py::isinstance<py::int_>(maxOutput)) throw py::type_error("max_output must be an int");
    unsigned long long v = PyLong_AsUnsignedLongLong(maxOutput.ptr());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      throw py::value_error("max_output must be from 0 (no limit) to 2**64 - 1 bytes");
    }
    options.maxOutput = v;
  }
  options.salvage = salvage;
  return options;
}

// An integer that a file object's seek or tell gave, checked.
int64_t Position(const py::object& value, const char* what) {
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) {
    std::string type = Py_TYPE(value.ptr())->tp_name;
    throw py::type_error(std::string("the file object's ") + what + " gave " + type +
                         ", not an int");
  }
  long long v = PyLong_AsLongLong(value.ptr());
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::type_error(std::string("the file object's ") + what + " gave no file position");
  }
  if (v < 0)
    throw py::type_error(std::string("the file object's ") + what + " gave " + std::to_string(v) +
                         ", not a file position");
  return v;
}

// A file object that cannot seek (a pipe, a socket), copied into an
// unnamed temporary file as it is read: memory does not grow with it.
std::unique_ptr<jwhost::ByteSource> Spool(const py::object& file, const std::string& name,
                                          Call& call) {
  UnnamedFile spool(name);
  const int fd = spool.fd();
  for (;;) {
    py::object data;
    try {
      data = file.attr("read")(65536);
    } catch (py::error_already_set& e) {
      const bool base = !e.matches(PyExc_Exception);
      e.restore();
      call.pending.Keep(base ? PendingError::As::kItself : PendingError::As::kInputCause);
      throw jwhost::HostError(jwhost::ErrorKind::kInput, name,
                              "cannot read: " + call.pending.Describe());
    }
    if (data.is_none()) continue;  // a non-blocking stream with nothing yet
    if (!PyObject_CheckBuffer(data.ptr()) || py::isinstance<py::str>(data)) {
      throw py::type_error(std::string("the file object's read() gave ") +
                           Py_TYPE(data.ptr())->tp_name +
                           ", not bytes: open the file in binary mode ('rb')");
    }
    py::buffer_info info = py::buffer(data).request();
    const size_t n = static_cast<size_t>(info.size * info.itemsize);
    if (n == 0) break;
    const char* p = static_cast<const char*>(info.ptr);
    for (size_t off = 0; off < n;) {
      ssize_t w = ::write(fd, p + off, n - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        throw jwhost::HostError(jwhost::ErrorKind::kInput, name,
                                "cannot copy the stream: " + std::string(std::strerror(errno)));
      }
      off += static_cast<size_t>(w);
    }
  }
  // Opened again through its descriptor: the source has its own, and the
  // file goes when the source closes it.
  return std::make_unique<jwhost::FileSource>(spool.ProcPath(), name);
}

// The source argument: a path (str or os.PathLike), bytes-like, or a binary
// file object (read and seek). `name` is what messages call a bytes-like
// source (a batch reads a file once, hashes the bytes and converts them:
// its messages still name the file).
std::unique_ptr<jwhost::ByteSource> OpenSource(const py::object& source, Call& call,
                                               const py::object& name = py::none()) {
  py::module_ os = py::module_::import("os");
  if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
    py::object path = os.attr("fspath")(source);
    if (!py::isinstance<py::str>(path)) path = os.attr("fsdecode")(path);
    return std::make_unique<jwhost::FileSource>(path.cast<std::string>());
  }
  if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
      py::isinstance<py::memoryview>(source)) {
    py::buffer_info info = py::buffer(source).request();
    const auto* p = static_cast<const uint8_t*>(info.ptr);
    return std::make_unique<jwhost::MemorySource>(
        std::vector<uint8_t>(p, p + info.size * info.itemsize),
        py::isinstance<py::str>(name) ? name.cast<std::string>() : std::string("(bytes)"));
  }
  py::module_ io = py::module_::import("io");
  if (py::isinstance(source, io.attr("TextIOBase"))) {
    throw py::type_error("source is a file opened in text mode: open it in binary mode ('rb')");
  }
  if (!py::hasattr(source, "read") || !py::hasattr(source, "seek")) {
    throw py::type_error(std::string("source must be a path, a bytes-like object or a binary "
                                     "file object with read and seek, not ") +
                         Py_TYPE(source.ptr())->tp_name);
  }
  const std::string display = DisplayName(source);
  py::object end;
  try {
    py::object seekable = py::getattr(source, "seekable", py::none());
    if (!seekable.is_none() && !PyObject_IsTrue(seekable().ptr())) {
      return Spool(source, display, call);
    }
    end = source.attr("seek")(0, 2);
  } catch (py::error_already_set& e) {
    // io.UnsupportedOperation (an OSError) and OSError's ESPIPE: a stream
    // that cannot seek is read as it comes.
    if (!e.matches(PyExc_OSError)) throw;
    return Spool(source, display, call);
  }
  const char* what = "seek(0, 2)";
  if (end.is_none()) {
    if (!py::hasattr(source, "tell")) {
      throw py::type_error("the file object's seek(0, 2) gave None, not the file's size");
    }
    end = source.attr("tell")();
    what = "tell()";
  }
  const int64_t size = Position(end, what);
  return std::make_unique<PyFileSource>(source, size, call.pending);
}

py::dict Detect(const py::object& source, const py::object& name) {
  Call call;
  return Guard(call, [&] {
    std::unique_ptr<jwhost::ByteSource> s = OpenSource(source, call, name);
    jwhost::Detection d;
    {
      py::gil_scoped_release release;
      d = jwhost::DetectSource(*s);
    }
    py::dict r;
    r["family"] = d.family;
    r["version"] = d.family ? py::object(py::int_(d.version)) : py::object(py::none());
    r["confidence"] = jwhost::ConfidenceName(d.confidence);
    r["reason"] = d.reason;
    return r;
  });
}

// Converts `source` into `out` and puts the output in place; an error that
// names no file is given the source's name.
void ConvertAndCommit(jwhost::ByteSource& source, jwhost::OutputTarget& out,
                      const jwhost::ConvertOptions& options, const jwhost::CharDecoder& decoder) {
  try {
    jwhost::ConvertSource(source, out, options, decoder);
    out.Commit();
  } catch (jwhost::HostError& e) {
    if (e.file().empty()) throw jwhost::HostError(e.kind(), source.name(), e.what());
    throw;
  }
}

py::object Convert(const py::object& source, const std::string& to, const std::string& encoding,
                   const py::object& maxOutput, bool salvage) {
  Call call;
  return Guard(call, [&]() -> py::object {
    jwhost::ConvertOptions options = Options(to, encoding, maxOutput, salvage);
    WatchSignals watch(call);
    const jwhost::CharDecoder decoder(options.encoding);
    std::unique_ptr<jwhost::ByteSource> s = OpenSource(source, call);
    UnnamedFile file(s->name());
    std::string data;
    {
      py::gil_scoped_release release;
      {
        std::unique_ptr<jwhost::OutputTarget> out = jwhost::OutputTarget::Stream(file.stream(), "");
        ConvertAndCommit(*s, *out, options, decoder);
      }
      data = file.ReadAll(s->name());
    }
    if (options.format->binary) return py::bytes(data);
    return py::str(data);
  });
}

// The identity of a file (device and inode, through links); false when it
// cannot be looked at.
bool IdOf(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

void ConvertFile(const py::object& source, const std::string& dest, const std::string& to,
                 const std::string& encoding, const py::object& maxOutput, bool salvage,
                 const py::object& name) {
  Call call;
  Guard(call, [&] {
    jwhost::ConvertOptions options = Options(to, encoding, maxOutput, salvage);
    WatchSignals watch(call);
    const jwhost::CharDecoder decoder(options.encoding);
    // No output may be its input (the same file through links or "."
    // alike): refused before anything is read or written, as jwconv does.
    struct stat out {};
    if (IdOf(dest, out)) {
      struct stat in {};
      std::string input;
      py::object fileno = py::getattr(source, "fileno", py::none());
      if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
        input = py::str(py::module_::import("os").attr("fsdecode")(source));
        if (!IdOf(input, in)) input.clear();
      } else if (!fileno.is_none() && !py::isinstance<py::bytes>(source)) {
        try {
          int fd = fileno().cast<int>();
          if (::fstat(fd, &in) == 0) input = DisplayName(source);
        } catch (py::error_already_set&) {
          // io.BytesIO and its kind have no descriptor.
        } catch (py::cast_error&) {
        }
      }
      if (!input.empty() && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        throw py::value_error(dest + " is the input " + input +
                              " itself: the output would replace it; choose another output");
      }
    }
    std::unique_ptr<jwhost::ByteSource> s = OpenSource(source, call, name);
    py::gil_scoped_release release;
    // The output is put in place only once the document is converted: a
    // failure leaves no file.
    std::unique_ptr<jwhost::OutputTarget> out_target = jwhost::OutputTarget::File(dest);
    ConvertAndCommit(*s, *out_target, options, decoder);
  });
}

// One document of a batch task, as the task's record needs it.
struct BatchItem {
  std::string path;        // absolute and canonical: what the worker opens
  std::string display;     // the name messages give it (as the batch's user typed it)
  std::string output;      // absolute
  bool acceptAll = false;  // converted even when detection says it is not one
  // The batch made the output's folder and puts nothing there but its own
  // outputs: no device or pipe is looked for at the output's name (that
  // lookup waits for every file other workers put in the folder meanwhile).
  bool newFolder = false;
  int64_t size = -1;  // -1: not known
  bool read = false;  // `data` holds the whole file
  bool regular = false;
  std::vector<uint8_t> data;
  bool detected = false;
  jwhost::Detection detection;
  std::string status = "failed", error, message;
  int64_t outputSize = -1;
  double seconds = 0;
  // Converted, not yet named (Commit puts it in place).
  std::unique_ptr<jwhost::OutputTarget> out;
};

// The message of a system error for `path`, as the batch words it.
std::string SystemMessage(const std::string& path, int err) {
  return path + ": " + std::strerror(err);
}

// Reads a small regular file whole; a larger one, or one that is not a
// regular file, is left to be opened by its path.
void ReadWhole(BatchItem& item, int64_t wholeReadBytes) {
  int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category());
  }
  item.size = st.st_size;
  item.regular = S_ISREG(st.st_mode);
  if (item.regular && st.st_size <= wholeReadBytes) {
    // One byte more than the size, to see a file that grew meanwhile.
    item.data.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    while (got < item.data.size()) {
      const size_t want = item.data.size() - got;
      ssize_t n = ::read(fd, item.data.data() + got, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category());
      }
      got += static_cast<size_t>(n);
      // A short read of a regular file is its end: no second read for it.
      if (static_cast<size_t>(n) < want) break;
    }
    if (got <= static_cast<size_t>(st.st_size)) {
      item.data.resize(got);
      item.size = static_cast<int64_t>(got);
      item.read = true;
    } else {
      item.data.clear();
    }
  }
  ::close(fd);
}

// The message of a file that detection rejects, as jwconv gives it: what it
// looks like when its signature is known ("it looks like a PDF file").
std::string NotThisFamilyMessage(jwhost::ByteSource& source, const std::string& display) {
  uint8_t head[jwhost::kDetectBytes];
  const uint32_t got = source.ReadAt(0, head, sizeof head);
  const std::string sentence = jwhost::NotThisFamilySentence(jwhost::ForeignFormat(head, got));
  return jwhost::HostError(jwhost::ErrorKind::kNotThisFamily, display, sentence, "").Message(false);
}

// Detects and converts one document of a batch, without the GIL, into an
// output that is not yet named (CommitItem names it); the folders made for
// outputs are remembered in `folders`.
void ConvertItem(BatchItem& item, const jwhost::ConvertOptions& options,
                 const jwhost::CharDecoder& decoder, int64_t wholeReadBytes,
                 std::set<std::string>& folders) {
  const auto start = std::chrono::steady_clock::now();
  try {
    ReadWhole(item, wholeReadBytes);
    std::unique_ptr<jwhost::ByteSource> source;
    if (item.read) {
      source = std::make_unique<jwhost::MemorySource>(item.data, item.display);
    } else {
      source = std::make_unique<jwhost::FileSource>(item.path, item.display);
    }
    item.detection = jwhost::DetectSource(*source);
    item.detected = true;
    if (!item.detection.family && !item.acceptAll) {
      item.status = "skipped";
      item.message = NotThisFamilyMessage(*source, item.display);
    } else {
      const std::string folder = item.output.substr(0, item.output.find_last_of('/') + 1);
      if (!folder.empty() && folders.count(folder) == 0) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) throw std::system_error(ec);
        folders.insert(folder);
      }
      item.out = jwhost::OutputTarget::File(item.output, "", item.newFolder);
      jwhost::ConvertResult r;
      try {
        r = jwhost::ConvertSource(*source, *item.out, options, decoder);
      } catch (jwhost::HostError& e) {
        item.out.reset();  // removes the temporary output
        if (e.file().empty()) throw jwhost::HostError(e.kind(), item.display, e.what());
        throw;
      }
      std::FILE* f = item.out->stream();
      struct stat st {};
      if (f != nullptr && std::fflush(f) == 0 && ::fstat(fileno(f), &st) == 0) {
        item.outputSize = st.st_size;
      }
      if (r.truncatedAt >= 0) item.message = item.display + ": salvaged: " + jwhost::SalvageNote(r);
      item.status = "converted";
    }
  } catch (const jwhost::HostError& e) {
    item.error = jwhost::ErrorKindName(e.kind());
    item.message = e.Message(false);
  } catch (const std::system_error& e) {
    item.error = "input";
    item.message = SystemMessage(item.display, e.code().value());
  } catch (const std::bad_alloc&) {
    item.out.reset();
    item.error = "out-of-memory";
    item.message = item.display + ": " +
                   std::string(jwhost::MessageFor(jwhost::ErrorKind::kOutOfMemory).plain);
  }
  item.data.shrink_to_fit();
  item.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Names a converted document's output; false (and the item failed) when
// that fails.
bool CommitItem(BatchItem& item) {
  if (!item.out) return true;
  try {
    item.out->Commit();
    item.out.reset();
    return true;
  } catch (const jwhost::HostError& e) {
    item.out.reset();
    item.status = "failed";
    item.error = jwhost::ErrorKindName(e.kind());
    item.message = e.Message(false);
    item.outputSize = -1;
    return false;
  }
}

// A batch task's documents, converted one after the other with the GIL
// released for all of them (a release and a new acquisition for each would
// let the worker's other threads take it in between, every time), until
// the task's time budget is spent: the documents not started then go back
// to the client, which gives them to other workers. The outputs are named
// only by commit(), once the batch has written their manifest lines: a
// client killed meanwhile loses no converted document.
class BatchGroup {
 public:
  BatchGroup(const py::list& rows, const std::string& to, const std::string& encoding,
             const py::object& maxOutput, bool salvage, int64_t wholeReadBytes, double budget)
      : wholeReadBytes_(wholeReadBytes), budget_(budget) {
    Call call;
    options_ = Guard(call, [&] { return Options(to, encoding, maxOutput, salvage); });
    decoder_ =
        Guard(call, [&] { return std::make_unique<jwhost::CharDecoder>(options_.encoding); });
    items_.resize(rows.size());
    for (size_t i = 0; i < items_.size(); ++i) {
      py::tuple row = rows[i].cast<py::tuple>();
      items_[i].path = row[0].cast<std::string>();
      items_[i].display = row[1].cast<std::string>();
      items_[i].output = row[2].cast<std::string>();
      items_[i].acceptAll = row[3].cast<bool>();
      items_[i].newFolder = row[4].cast<bool>();
    }
    start_ = std::chrono::steady_clock::now();
  }

  // Converts up to `count` more documents (none once the time budget is
  // spent), into outputs not yet named; returns their results: (size,
  // data, regular, detection, status, error, message, output_size,
  // seconds), `data` the bytes of a file read whole (for its hash) or
  // None, `detection` None or (family, version, confidence).
  py::list Convert(size_t count) {
    const size_t from = done_;
    {
      py::gil_scoped_release release;
      while (done_ < items_.size() && done_ - from < count && !spent_) {
        ConvertItem(items_[done_], options_, *decoder_, wholeReadBytes_, folders_);
        ++done_;
        const double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        spent_ = budget_ > 0 && spent >= budget_;
      }
    }
    py::list results;
    for (size_t i = from; i < done_; ++i) {
      BatchItem& item = items_[i];
      py::object detection = py::none();
      if (item.detected) {
        const jwhost::Detection& d = item.detection;
        detection = py::make_tuple(
            d.family, d.family ? py::object(py::int_(d.version)) : py::object(py::none()),
            jwhost::ConfidenceName(d.confidence));
      }
      auto optional = [](bool has, auto value) {
        return has ? py::cast(value) : py::object(py::none());
      };
      results.append(py::make_tuple(
          optional(item.size >= 0, item.size),
          item.read ? py::object(py::bytes(reinterpret_cast<const char*>(item.data.data()),
                                           item.data.size()))
                    : py::object(py::none()),
          item.regular, detection, item.status, optional(!item.error.empty(), item.error),
          optional(!item.message.empty(), item.message),
          optional(item.outputSize >= 0, item.outputSize), item.seconds));
      item.data = {};
    }
    return results;
  }

  // No document is left to convert in this task (all converted, or its
  // time spent: the rest goes back to the client).
  bool finished() const { return done_ == items_.size() || spent_; }

  // Names the outputs converted since the last call; the (index in the
  // group, error, message) of those that could not be named.
  py::list Commit() {
    std::vector<size_t> failed;
    {
      py::gil_scoped_release release;
      for (; committed_ < done_; ++committed_) {
        if (!CommitItem(items_[committed_])) failed.push_back(committed_);
      }
    }
    py::list out;
    for (size_t i : failed) out.append(py::make_tuple(i, items_[i].error, items_[i].message));
    return out;
  }

  ~BatchGroup() {
    py::gil_scoped_release release;
    items_.clear();  // outputs not named are removed
  }

 private:
  jwhost::ConvertOptions options_;
  std::unique_ptr<jwhost::CharDecoder> decoder_;
  std::vector<BatchItem> items_;
  std::set<std::string> folders_;
  int64_t wholeReadBytes_;
  double budget_;
  std::chrono::steady_clock::time_point start_;
  size_t done_ = 0;
  size_t committed_ = 0;
  bool spent_ = false;
};

// The sizes of files (-1 for one that cannot be looked at), looked at
// without the GIL: a batch measures its inputs while it imports Dask.
std::vector<int64_t> FileSizes(const std::vector<std::string>& paths) {
  std::vector<int64_t> sizes(paths.size(), -1);
  py::gil_scoped_release release;
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat st {};
    if (::stat(paths[i].c_str(), &st) == 0) sizes[i] = st.st_size;
  }
  return sizes;
}

// The document model as JSON Lines records, paragraph by paragraph: the
// JSON writer writes each step's records into a temporary file, which is
// handed out in pieces of at most kPiece bytes and emptied once read, so
// memory holds one piece whatever a paragraph's length; the output limit
// (as jwconv's) ends a paragraph that would outgrow it with its error.
class RecordReader {
 public:
  static constexpr size_t kPiece = 256 * 1024;

  RecordReader(const py::object& source, const std::string& encoding,
               const jwhost::ConvertOptions& options)
      : decoder_(encoding), source_(OpenSource(source, call_)) {
    file_ = std::make_unique<UnnamedFile>(source_->name());
    out_ = jwhost::OutputTarget::Stream(file_->stream(), "");
    writer_ = std::make_unique<jwhost::JsonWriter>(*out_);
    jwhost::ReadOptions ro;
    ro.decoder = &decoder_;
    ro.maxOutput = options.maxOutput;
    ro.salvage = options.salvage;
    reader_ = std::make_unique<jwhost::DocumentReader>(*source_, *writer_, ro);
    if (options.salvage) {
      // A document that the diagnosis does not find whole is salvaged as
      // jwconv --salvage does (the host's salvage layer, gaps marked), in one
      // conversion into the unnamed file, whose records are then handed out
      // in pieces as the reader's are; a whole one is read paragraph by
      // paragraph as without salvage.
      const jwhost::Diagnosis d = jwhost::DiagnoseDocument(*source_);
      salvageWhole_ = !d.readable && d.kind != jwhost::ErrorKind::kNotThisFamily &&
                      d.kind != jwhost::ErrorKind::kDamagedHeader;
      if (salvageWhole_) options_ = options;
    }
  }
  ~RecordReader() {
    reader_.reset();
    writer_.reset();
    out_.reset();
    file_.reset();  // closes the unnamed file: it is gone
  }

  // The next records (lines without their ends); empty at the end.
  std::vector<std::string> Next() {
    return Guard(call_, [&] {
      std::vector<std::string> lines;
      while (lines.empty() && !done_) {
        if (readAt_ == written_) {
          if (finished_) {
            done_ = true;
            break;
          }
          WatchSignals watch(call_);
          py::gil_scoped_release release;
          Step();
        }
        Take(lines);
      }
      return lines;
    });
  }
  bool done() const { return done_; }

 private:
  // One step of the reader, its records into the emptied file.
  void Step() {
    std::FILE* f = out_->stream();
    std::rewind(f);
    if (::ftruncate(fileno(f), 0) != 0) {
      throw jwhost::HostError(jwhost::ErrorKind::kOutput, source_->name(),
                              "cannot empty the record file: " + std::string(strerror(errno)));
    }
    readAt_ = written_ = 0;
    if (salvageWhole_) {
      started_ = finished_ = true;
      jwhost::ConvertSource(*source_, *out_, options_, decoder_);
    } else if (!started_) {
      started_ = true;
      reader_->Open();
      reader_->StartSection();
    } else if (!reader_->ReadParagraph()) {
      finished_ = true;
    }
    std::fflush(f);
    if (std::ferror(f)) {
      throw jwhost::HostError(jwhost::ErrorKind::kOutput, source_->name(),
                              "cannot write the record file");
    }
    long end = std::ftell(f);
    written_ = end > 0 ? static_cast<size_t>(end) : 0;
  }

  // The complete lines of the next piece of the file.
  void Take(std::vector<std::string>& lines) {
    if (readAt_ >= written_) return;
    size_t want = std::min(kPiece, written_ - readAt_);
    std::string data(want, '\0');
    ssize_t got = ::pread(fileno(out_->stream()), data.data(), want, static_cast<off_t>(readAt_));
    if (got <= 0) {
      throw jwhost::HostError(jwhost::ErrorKind::kOutput, source_->name(),
                              "cannot read the record file");
    }
    data.resize(static_cast<size_t>(got));
    size_t last = data.rfind('\n');
    if (last == std::string::npos) {
      // A record longer than a piece (none is: text comes in pieces of
      // kMaxTextPiece characters): taken whole.
      last = data.size() - 1;
      while (readAt_ + last + 1 < written_) {
        char c[4096];
        ssize_t n =
            ::pread(fileno(out_->stream()), c, sizeof c, static_cast<off_t>(readAt_ + data.size()));
        if (n <= 0) break;
        data.append(c, static_cast<size_t>(n));
        last = data.find('\n');
        if (last != std::string::npos) break;
        last = data.size() - 1;
      }
    }
    readAt_ += last + 1;
    size_t at = 0;
    while (at <= last) {
      size_t nl = data.find('\n', at);
      if (nl == std::string::npos || nl > last) nl = last + 1;
      lines.emplace_back(data, at, nl - at);
      at = nl + 1;
    }
  }

  Call call_;
  jwhost::CharDecoder decoder_;
  std::unique_ptr<jwhost::ByteSource> source_;
  std::unique_ptr<UnnamedFile> file_;
  std::unique_ptr<jwhost::OutputTarget> out_;
  std::unique_ptr<jwhost::JsonWriter> writer_;
  std::unique_ptr<jwhost::DocumentReader> reader_;
  size_t readAt_ = 0, written_ = 0;
  bool salvageWhole_ = false;       // salvaged in one conversion (see the constructor)
  jwhost::ConvertOptions options_;  // its options: JSON Lines, the output limit
  bool started_ = false;
  bool finished_ = false;
  bool done_ = false;
};

std::unique_ptr<RecordReader> OpenRecords(const py::object& source, const std::string& encoding,
                                          const py::object& maxOutput, bool salvage) {
  Call call;
  return Guard(call, [&] {
    jwhost::ConvertOptions options = Options("json", encoding, maxOutput, salvage);
    return std::make_unique<RecordReader>(source, encoding, options);
  });
}

// The table of messages: one dict per kind, in the order of the kinds.
py::list MessageRows() {
  py::list rows;
  for (const jwhost::MessageRow& m : jwhost::Messages()) {
    py::dict row;
    row["kind"] = std::string(m.name);
    row["plain"] = std::string(m.plain);
    row["hint"] = std::string(m.hint);
    rows.append(row);
  }
  return rows;
}

py::list FormatRows() {
  py::list rows;
  for (const jwhost::Format& f : jwhost::Formats()) {
    py::dict row;
    row["name"] = std::string(f.name);
    py::list aliases, extensions;
    for (std::string_view a : f.aliases) aliases.append(std::string(a));
    for (std::string_view e : f.extensions) extensions.append(std::string(e));
    row["aliases"] = aliases;
    row["extensions"] = extensions;
    row["mime_type"] = std::string(f.mimeType);
    row["description"] = std::string(f.description);
    row["binary"] = f.binary;
    rows.append(row);
  }
  return rows;
}

// The host's input walk (jwconv -r's): the documents that `args` name or
// that the folders among them hold, as (path, stem under the output
// folder); the files the walk passed over for not being documents, as
// (path, the folder they were found under); its messages ("x: cannot read
// the folder: ..."); a usage error or "".
py::tuple FindInputs(const std::vector<std::string>& args, const std::string& outputDir) {
  static constexpr std::string_view kPassedOver = ": passed over: not a document";
  std::vector<std::string> messages;
  jwhost::InputList list;
  std::vector<std::string> passedOver;
  {
    py::gil_scoped_release release;
    jwhost::WalkOptions options;
    options.recursive = true;
    options.outputDir = outputDir;
    options.verbose = true;  // each file passed over is named
    list = jwhost::FindInputs(args, options, [&](const std::string& message) {
      std::string_view m(message);
      if (m.size() > kPassedOver.size() && m.substr(m.size() - kPassedOver.size()) == kPassedOver) {
        passedOver.emplace_back(m.substr(0, m.size() - kPassedOver.size()));
      } else {
        messages.push_back(message);
      }
    });
  }
  py::list documents;
  for (const jwhost::InputDocument& d : list.documents) {
    documents.append(py::make_tuple(d.path, d.outStem));
  }
  return py::make_tuple(documents, passedOver, messages, list.usageError);
}

// The host's output layout: the output of each (path, stem) under
// `outputDir` in format `to`, checked (no two inputs on one output, no
// output that is an input): ([output...], usage error or "").
py::tuple PlanOutputs(const std::vector<std::pair<std::string, std::string>>& documents,
                      const std::string& outputDir, const std::string& to) {
  std::vector<jwhost::InputDocument> inputs;
  inputs.reserve(documents.size());
  for (const auto& [path, stem] : documents) inputs.push_back({path, stem});
  jwhost::OutputRequest request;
  request.outputDir = outputDir;
  request.format = jwhost::FindFormat(to);
  if (request.format == nullptr) throw py::value_error("unknown format \"" + to + "\"");
  jwhost::OutputPlan plan;
  {
    py::gil_scoped_release release;
    plan = jwhost::PlanOutputs(inputs, request);
  }
  std::vector<std::string> outputs;
  outputs.reserve(plan.jobs.size());
  for (const jwhost::BatchJob& job : plan.jobs) outputs.push_back(job.output);
  return py::make_tuple(outputs, plan.usageError);
}

py::object FormatForPath(const std::string& path) {
  const jwhost::Format* f = jwhost::FormatForPath(path);
  if (f == nullptr) return py::none();
  return py::str(std::string(f->name));
}

}  // namespace

PYBIND11_MODULE(_jwfilter, m) {
  m.doc() = "The jwfilter host library: detection, conversion and the document model.";
  m.def("detect", &Detect, py::arg("source"), py::arg("name") = py::none());
  m.def("convert", &Convert, py::arg("source"), py::arg("to"), py::arg("encoding"),
        py::arg("max_output"), py::arg("salvage"));
  m.def("convert_file", &ConvertFile, py::arg("source"), py::arg("dest"), py::arg("to"),
        py::arg("encoding"), py::arg("max_output"), py::arg("salvage"),
        py::arg("name") = py::none());
  m.def("messages", &MessageRows);
  py::class_<BatchGroup>(m, "BatchGroup")
      .def(py::init<const py::list&, const std::string&, const std::string&, const py::object&,
                    bool, int64_t, double>(),
           py::arg("rows"), py::arg("to"), py::arg("encoding"), py::arg("max_output"),
           py::arg("salvage"), py::arg("whole_read_bytes"), py::arg("budget"))
      .def("convert", &BatchGroup::Convert, py::arg("count"))
      .def_property_readonly("finished", &BatchGroup::finished)
      .def("commit", &BatchGroup::Commit);
  m.def("file_sizes", &FileSizes, py::arg("paths"));
  m.def("formats", &FormatRows);
  m.def("format_for_path", &FormatForPath, py::arg("path"));
  m.def("find_inputs", &FindInputs, py::arg("args"), py::arg("output_dir"));
  m.def("plan_outputs", &PlanOutputs, py::arg("documents"), py::arg("output_dir"), py::arg("to"));
  m.def(
      "input_stem", [](const std::string& path) { return jwhost::InputStem(path); },
      py::arg("path"));
  m.attr("default_max_output") = jwhost::kDefaultMaxOutput;
  m.attr("__version__") = JW_VERSION;
  py::class_<RecordReader>(m, "RecordReader")
      .def("next", &RecordReader::Next)
      .def_property_readonly("done", &RecordReader::done);
  m.def("open_records", &OpenRecords, py::arg("source"), py::arg("encoding"), py::arg("max_output"),
        py::arg("salvage"));
}
