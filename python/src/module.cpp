// The extension module jwfilter._jwfilter: detection, conversion into every
// format of the host library's table, and the document model as JSON Lines
// records read paragraph by paragraph. The Python package (jwfilter/) wraps
// it; errors become the exception classes of jwfilter.errors.
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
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
#include "jwhost/output.h"
#include "jwhost/reader.h"
#include "jwhost/source.h"
#include "jwhost/writers.h"

namespace py = pybind11;

namespace {

// A binary file object of Python's (read and seek) as a byte source. The
// filter's reads come while the GIL is released, so each takes it again.
class PyFileSource final : public jwhost::ByteSource {
 public:
  explicit PyFileSource(py::object file) : file_(std::move(file)) {
    py::object name = py::getattr(file_, "name", py::none());
    name_ = py::isinstance<py::str>(name) ? name.cast<std::string>() : "(file object)";
    file_.attr("seek")(0, 2);
    size_ = file_.attr("tell")().cast<int64_t>();
  }
  ~PyFileSource() override {
    py::gil_scoped_acquire gil;
    file_ = py::object();
  }

  uint32_t ReadAt(int64_t pos, void* buffer, uint32_t size) override {
    if (pos < 0 || pos >= size_ || size == 0) return 0;
    py::gil_scoped_acquire gil;
    try {
      file_.attr("seek")(pos);
      py::object data = file_.attr("read")(size);
      py::buffer_info info = py::buffer(data).request();
      size_t got = static_cast<size_t>(info.size * info.itemsize);
      if (got > size) got = size;
      std::memcpy(buffer, info.ptr, got);
      return static_cast<uint32_t>(got);
    } catch (py::error_already_set& e) {
      // The Python error becomes the input error of the document; the
      // original stays visible in its message.
      std::string what = e.what();
      throw jwhost::HostError(jwhost::ErrorKind::kInput, name_, "cannot read: " + what);
    }
  }
  int64_t Size() const override { return size_; }

 private:
  py::object file_;
  int64_t size_ = 0;
};

// The source argument: a path (str or os.PathLike), bytes-like, or a binary
// file object. `name` is what messages call a bytes-like source (a batch
// reads a file once, hashes the bytes and converts them: its messages still
// name the file).
std::unique_ptr<jwhost::ByteSource> OpenSource(const py::object& source,
                                               const py::object& name = py::none()) {
  py::module_ os = py::module_::import("os");
  if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
    std::string path = py::str(os.attr("fsdecode")(source));
    return std::make_unique<jwhost::FileSource>(path);
  }
  if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
      py::isinstance<py::memoryview>(source)) {
    py::buffer_info info = py::buffer(source).request();
    const auto* p = static_cast<const uint8_t*>(info.ptr);
    return std::make_unique<jwhost::MemorySource>(
        std::vector<uint8_t>(p, p + info.size * info.itemsize),
        name.is_none() ? std::string("(bytes)") : name.cast<std::string>());
  }
  if (py::hasattr(source, "read") && py::hasattr(source, "seek")) {
    return std::make_unique<PyFileSource>(source);
  }
  throw py::type_error(
      "source must be a path, a bytes-like object or a binary file object with read and seek");
}

// Raises the class of jwfilter.errors that belongs to the error's kind.
[[noreturn]] void Raise(const jwhost::HostError& e) {
  py::module_ errors = py::module_::import("jwfilter.errors");
  py::object cls = errors.attr("error_class")(jwhost::ErrorKindName(e.kind()));
  // The plain sentence of the table of messages, as jwconv prints it; the
  // technical detail beside it, as jwconv -v adds it.
  py::object err = cls(e.Message(false), e.file(), jwhost::ErrorKindName(e.kind()), e.detail());
  PyErr_SetObject(cls.ptr(), err.ptr());
  throw py::error_already_set();
}

// Runs `body`, turning the host library's failures into Python exceptions.
template <class F>
auto Guard(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const jwhost::HostError& e) {
    Raise(e);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    throw py::error_already_set();
  }
}

jwhost::ConvertOptions Options(const std::string& to, const std::string& encoding,
                               const py::object& maxOutput) {
  jwhost::ConvertOptions options;
  options.format = jwhost::FindFormat(to);
  if (options.format == nullptr) {
    throw py::value_error("unknown format \"" + to + "\" (" + jwhost::FormatNames() + ")");
  }
  options.encoding = encoding;
  if (!maxOutput.is_none()) {
    long long v = maxOutput.cast<long long>();
    if (v < 0) throw py::value_error("max_output must not be negative");
    options.maxOutput = static_cast<uint64_t>(v);
  }
  return options;
}

// A private folder for the temporary outputs of conversions into memory.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/jwfilter-py.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
      throw jwhost::HostError(jwhost::ErrorKind::kOutput, "",
                              "cannot make a temporary folder: " + std::string(strerror(errno)));
    }
    path_ = buf.data();
  }
  ~TempFolder() { ::rmdir(path_.c_str()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadAndRemove(const std::string& path) {
  std::string data;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    throw jwhost::HostError(jwhost::ErrorKind::kOutput, "", "cannot read back the output");
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  std::fclose(f);
  std::remove(path.c_str());
  return data;
}

py::dict Detect(const py::object& source, const py::object& name) {
  return Guard([&] {
    std::unique_ptr<jwhost::ByteSource> s = OpenSource(source, name);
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
                   const py::object& maxOutput) {
  return Guard([&]() -> py::object {
    jwhost::ConvertOptions options = Options(to, encoding, maxOutput);
    const jwhost::CharDecoder decoder(options.encoding);
    std::unique_ptr<jwhost::ByteSource> s = OpenSource(source);
    TempFolder folder;
    const std::string path = folder.path() + "/out" + options.format->Extension();
    std::string data;
    {
      py::gil_scoped_release release;
      {
        std::unique_ptr<jwhost::OutputTarget> out = jwhost::OutputTarget::File(path);
        jwhost::ConvertSource(*s, *out, options, decoder);
        out->Commit();
      }
      data = ReadAndRemove(path);
    }
    if (options.format->binary) return py::bytes(data);
    return py::str(data);
  });
}

void ConvertFile(const py::object& source, const std::string& dest, const std::string& to,
                 const std::string& encoding, const py::object& maxOutput, const py::object& name) {
  Guard([&] {
    jwhost::ConvertOptions options = Options(to, encoding, maxOutput);
    const jwhost::CharDecoder decoder(options.encoding);
    std::unique_ptr<jwhost::ByteSource> s = OpenSource(source, name);
    py::gil_scoped_release release;
    // The output is put in place only once the document is converted: a
    // failure leaves no file.
    std::unique_ptr<jwhost::OutputTarget> out = jwhost::OutputTarget::File(dest);
    ConvertAndCommit(*s, *out, options, decoder);
  });
}

// One document of a batch task, as the task's record needs it.
struct BatchItem {
  std::string path, output;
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
};

// The message of an OSError of Python's for `path`, as the batch words it.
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

// Detects and converts one document of a batch, without the GIL; the
// folders made for outputs are remembered in `folders`.
void ConvertItem(BatchItem& item, const jwhost::ConvertOptions& options,
                 const jwhost::CharDecoder& decoder, int64_t wholeReadBytes,
                 std::set<std::string>& folders) {
  const auto start = std::chrono::steady_clock::now();
  try {
    ReadWhole(item, wholeReadBytes);
    std::unique_ptr<jwhost::ByteSource> source;
    if (item.read) {
      source = std::make_unique<jwhost::MemorySource>(item.data, item.path);
    } else {
      source = std::make_unique<jwhost::FileSource>(item.path);
    }
    item.detection = jwhost::DetectSource(*source);
    item.detected = true;
    if (!item.detection.family && !item.acceptAll) {
      item.status = "skipped";
      item.message = "not a document of this family";
    } else {
      const std::string folder = item.output.substr(0, item.output.find_last_of('/') + 1);
      if (!folder.empty() && folders.count(folder) == 0) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) throw std::system_error(ec);
        folders.insert(folder);
      }
      std::unique_ptr<jwhost::OutputTarget> out =
          jwhost::OutputTarget::File(item.output, "", item.newFolder);
      ConvertAndCommit(*source, *out, options, decoder);
      struct stat st {};
      if (::stat(item.output.c_str(), &st) != 0) {
        throw std::system_error(errno, std::generic_category());
      }
      item.outputSize = st.st_size;
      item.status = "converted";
    }
  } catch (const jwhost::HostError& e) {
    item.error = jwhost::ErrorKindName(e.kind());
    item.message = e.Message(false);
  } catch (const std::system_error& e) {
    item.error = "input";
    item.message = SystemMessage(item.path, e.code().value());
  } catch (const std::bad_alloc&) {
    item.error = "resource";
    item.message = item.path + ": out of memory";
  }
  item.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A batch task's documents, converted one after the other with the GIL
// released for all of them (a release and a new acquisition for each would
// let the worker's other threads take it in between, every time). `rows`
// are (path, output, accept_all, new_folder); each result is (size, data, regular,
// detection, status, error, message, output_size, seconds): `data` the
// bytes of a file read whole (for its hash) or None, `detection` None or
// (family, version, confidence).
py::list ConvertGroup(const py::list& rows, const std::string& to, const std::string& encoding,
                      const py::object& maxOutput, int64_t wholeReadBytes) {
  jwhost::ConvertOptions options = Guard([&] { return Options(to, encoding, maxOutput); });
  std::unique_ptr<jwhost::CharDecoder> decoder =
      Guard([&] { return std::make_unique<jwhost::CharDecoder>(options.encoding); });
  std::vector<BatchItem> items(rows.size());
  for (size_t i = 0; i < items.size(); ++i) {
    py::tuple row = rows[i].cast<py::tuple>();
    items[i].path = row[0].cast<std::string>();
    items[i].output = row[1].cast<std::string>();
    items[i].acceptAll = row[2].cast<bool>();
    items[i].newFolder = row[3].cast<bool>();
  }
  {
    py::gil_scoped_release release;
    std::set<std::string> folders;
    for (BatchItem& item : items) ConvertItem(item, options, *decoder, wholeReadBytes, folders);
  }
  py::list results;
  for (BatchItem& item : items) {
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
  }
  return results;
}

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
// read and emptied after the step, so memory holds one paragraph's records.
class RecordReader {
 public:
  RecordReader(const py::object& source, const std::string& encoding)
      : decoder_(encoding), source_(OpenSource(source)) {
    path_ = folder_.path() + "/records.jsonl";
    out_ = jwhost::OutputTarget::File(path_);
    writer_ = std::make_unique<jwhost::JsonWriter>(*out_);
    jwhost::ReadOptions ro;
    ro.decoder = &decoder_;
    ro.maxOutput = 0;
    reader_ = std::make_unique<jwhost::DocumentReader>(*source_, *writer_, ro);
  }
  ~RecordReader() {
    reader_.reset();
    writer_.reset();
    out_.reset();  // removes its temporary file
  }

  // The next step's records (lines without their ends); empty at the end.
  std::vector<std::string> Next() {
    return Guard([&] {
      std::vector<std::string> lines;
      if (done_) return lines;
      {
        py::gil_scoped_release release;
        if (!started_) {
          started_ = true;
          reader_->Open();
          reader_->StartSection();
        } else if (!reader_->ReadParagraph()) {
          done_ = true;
        }
      }
      Take(lines);
      return lines;
    });
  }
  bool done() const { return done_; }

 private:
  void Take(std::vector<std::string>& lines) {
    std::FILE* f = out_->stream();
    std::fflush(f);
    long end = std::ftell(f);
    if (end <= 0) return;
    std::string data(static_cast<size_t>(end), '\0');
    ssize_t got = ::pread(fileno(f), data.data(), data.size(), 0);
    if (got != end) throw jwhost::HostError(jwhost::ErrorKind::kOutput, "", "cannot read records");
    std::rewind(f);
    if (::ftruncate(fileno(f), 0) != 0) {
      throw jwhost::HostError(jwhost::ErrorKind::kOutput, "", "cannot empty the record file");
    }
    size_t at = 0;
    while (at < data.size()) {
      size_t nl = data.find('\n', at);
      if (nl == std::string::npos) nl = data.size();
      lines.emplace_back(data, at, nl - at);
      at = nl + 1;
    }
  }

  jwhost::CharDecoder decoder_;
  std::unique_ptr<jwhost::ByteSource> source_;
  TempFolder folder_;
  std::string path_;
  std::unique_ptr<jwhost::OutputTarget> out_;
  std::unique_ptr<jwhost::JsonWriter> writer_;
  std::unique_ptr<jwhost::DocumentReader> reader_;
  bool started_ = false;
  bool done_ = false;
};

std::unique_ptr<RecordReader> OpenRecords(const py::object& source, const std::string& encoding) {
  return Guard([&] { return std::make_unique<RecordReader>(source, encoding); });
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
        py::arg("max_output"));
  m.def("convert_file", &ConvertFile, py::arg("source"), py::arg("dest"), py::arg("to"),
        py::arg("encoding"), py::arg("max_output"), py::arg("name") = py::none());
  m.def("convert_group", &ConvertGroup, py::arg("rows"), py::arg("to"), py::arg("encoding"),
        py::arg("max_output"), py::arg("whole_read_bytes"));
  m.def("file_sizes", &FileSizes, py::arg("paths"));
  m.def("formats", &FormatRows);
  m.def("format_for_path", &FormatForPath, py::arg("path"));
  m.attr("default_max_output") = jwhost::kDefaultMaxOutput;
  m.attr("__version__") = JW_VERSION;
  py::class_<RecordReader>(m, "RecordReader")
      .def("next", &RecordReader::Next)
      .def_property_readonly("done", &RecordReader::done);
  m.def("open_records", &OpenRecords, py::arg("source"), py::arg("encoding"));
}
