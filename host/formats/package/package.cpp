// Spooling files, the libxml2 XML writer and the libzip package.
#include "formats/package/package.h"

#include <libxml/xmlIO.h>
#include <libxml/xmlwriter.h>
#include <pthread.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "jwhost/error.h"
#include "jwhost/output.h"

namespace jwhost {

namespace {

constexpr size_t kStreamBuffer = 1 << 16;
// Deflate's fastest level: XML markup compresses well at any level, and the
// higher ones cost several times the time of the whole conversion.
constexpr zip_uint32_t kDeflateLevel = 1;

HostError OutputError(const std::string& what) { return HostError(ErrorKind::kOutput, "", what); }

// libxml2 is initialised once per process, before any writer of any thread
// uses it (its first use sets up tables that are shared afterwards).
void InitLibxml() {
  static const bool done = [] {
    xmlInitParser();
    return true;
  }();
  (void)done;
}

xmlTextWriterPtr W(void* writer) { return static_cast<xmlTextWriterPtr>(writer); }
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

}  // namespace

// --- TempFile ---------------------------------------------------------------------

TempFile::TempFile(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  std::string templ = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  templ += "/jwconv-";
  templ += tag;
  templ += "-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw OutputError("cannot create a temporary file in " + templ.substr(0, templ.rfind('/')) +
                      ": " + std::strerror(errno));
  }
  path_ = name.data();
  stream_ = ::fdopen(fd, "w+b");
  if (stream_ == nullptr) {
    int err = errno;
    ::close(fd);
    ::unlink(path_.c_str());
    throw OutputError(std::string("cannot write a temporary file: ") + std::strerror(err));
  }
  buffer_ = std::make_unique<char[]>(kStreamBuffer);
  std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBuffer);
}

TempFile::~TempFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  ::unlink(path_.c_str());
}

void TempFile::Close() {
  if (stream_ == nullptr) return;
  bool failed = std::ferror(stream_) != 0;
  failed = std::fclose(stream_) != 0 || failed;
  stream_ = nullptr;
  if (failed) throw OutputError("cannot write a temporary file (" + path_ + ")");
}

// --- deflating ------------------------------------------------------------------

namespace {

z_stream* NewDeflate() {
  auto* z = new z_stream{};
  // Raw deflate (no zlib header): what a zip entry holds.
  if (deflateInit2(z, static_cast<int>(kDeflateLevel), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    delete z;
    throw OutputError("cannot start deflating");
  }
  return z;
}

// Deflates `n` bytes (none for a flush alone) and hands every piece made to
// `put`; false when zlib or `put` failed.
template <class Put>
bool Deflate(z_stream* z, const char* data, size_t n, int flush, Deflated& info, Put put) {
  // (crc32 with no buffer would return its initial value.)
  if (n > 0) {
    info.crc = static_cast<uint32_t>(
        crc32(info.crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n)));
  }
  info.size += n;
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z->avail_in = static_cast<uInt>(n);
  unsigned char out[1 << 16];
  for (;;) {
    z->next_out = out;
    z->avail_out = sizeof out;
    int r = deflate(z, flush);
    if (r == Z_STREAM_ERROR) return false;
    size_t made = sizeof out - z->avail_out;
    info.compressedSize += made;
    if (made > 0 && !put(out, made)) return false;
    if (flush == Z_FINISH ? r == Z_STREAM_END : (z->avail_in == 0 && z->avail_out != 0)) {
      return true;
    }
  }
}

}  // namespace

DeflateSpool::DeflateSpool() : file_("zip") {
  for (Slot& slot : slots_) slot.in.reserve(kChunk);
  slots_[0].sequence = 0;
  try {
    for (int i = 0; i < kWorkers; ++i) workers_.emplace_back(&DeflateSpool::Run, this);
  } catch (const std::system_error& e) {
    // No thread to be had: the ones started end, and the conversion fails.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
    throw OutputError(std::string("cannot start deflating: ") + e.what());
  }
}

DeflateSpool::~DeflateSpool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void DeflateSpool::Run() {
  // Named, so that profiles and top tell their time from the writer's.
  pthread_setname_np(pthread_self(), "jw-deflate");
  // No exception may leave the thread: without a stream (no memory for
  // zlib) every chunk fails, and the conversion with it.
  z_stream* made = nullptr;
  try {
    made = NewDeflate();
  } catch (...) {
  }
  std::unique_ptr<z_stream, void (*)(z_stream*)> z(made, [](z_stream* p) {
    if (p == nullptr) return;
    deflateEnd(p);
    delete p;
  });
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The oldest chunk queued.
    Slot* job = nullptr;
    changed_.wait(lock, [&] {
      job = nullptr;
      for (Slot& slot : slots_) {
        if (slot.state == State::kQueued && (job == nullptr || slot.sequence < job->sequence)) {
          job = &slot;
        }
      }
      return job != nullptr || stop_;
    });
    if (job == nullptr) return;
    job->state = State::kRunning;
    lock.unlock();
    // Only this thread touches a running slot.
    bool ok = z != nullptr && deflateReset(z.get()) == Z_OK;
    if (ok && !job->dictionary.empty()) {
      ok = deflateSetDictionary(z.get(), reinterpret_cast<const Bytef*>(job->dictionary.data()),
                                static_cast<uInt>(job->dictionary.size())) == Z_OK;
    }
    job->out.clear();
    job->info = Deflated{};
    ok = ok && Deflate(z.get(), job->in.data(), job->in.size(), job->flush, job->info,
                       [job](const unsigned char* p, size_t n) {
                         job->out.append(reinterpret_cast<const char*>(p), n);
                         return true;
                       });
    lock.lock();
    failed_ = failed_ || !ok;
    job->state = State::kDone;
    changed_.notify_all();
  }
}

void DeflateSpool::Drain(std::unique_lock<std::mutex>& lock, bool all) {
  for (;;) {
    if (stored_ == next_) return;  // every chunk submitted is in the file
    Slot& oldest = slots_[stored_ % kSlots];
    if (oldest.state != State::kDone) {
      if (!all) return;
      changed_.wait(lock, [&] { return oldest.state == State::kDone; });
    }
    if (failed_) throw OutputError("cannot deflate a part of the package");
    // A done slot is the writer's thread's alone: the file is written
    // without the lock.
    lock.unlock();
    bool ok =
        std::fwrite(oldest.out.data(), 1, oldest.out.size(), file_.stream()) == oldest.out.size();
    result_.crc = static_cast<uint32_t>(
        crc32_combine(result_.crc, oldest.info.crc, static_cast<z_off_t>(oldest.info.size)));
    result_.size += oldest.info.size;
    result_.compressedSize += oldest.info.compressedSize;
    lock.lock();
    if (!ok) throw OutputError("cannot write a temporary file (" + file_.path() + ")");
    oldest.state = State::kFilling;
    ++stored_;
  }
}

void DeflateSpool::Submit(int flush) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& full = slots_[next_ % kSlots];
  full.flush = flush;
  full.state = State::kQueued;
  ++next_;
  changed_.notify_all();
  // The next slot: its dictionary is the end of this chunk (or of the ones
  // before, when this one is short); it is free once its last chunk is in
  // the file.
  Slot& empty = slots_[next_ % kSlots];
  while (stored_ + kSlots <= next_) {
    changed_.wait(lock, [&] { return slots_[stored_ % kSlots].state == State::kDone; });
    Drain(lock, false);
  }
  Drain(lock, false);
  lock.unlock();
  empty.sequence = next_;
  empty.in.clear();
  const size_t keep = std::min<size_t>(full.in.size(), 32 << 10);
  if (keep == 32u << 10 || full.dictionary.empty()) {
    empty.dictionary.assign(full.in.end() - static_cast<std::ptrdiff_t>(keep), full.in.end());
  } else {
    // A short chunk: the dictionary runs on from the one before it.
    std::vector<char> d(full.dictionary.end() - static_cast<std::ptrdiff_t>(std::min(
                                                    full.dictionary.size(), (32u << 10) - keep)),
                        full.dictionary.end());
    d.insert(d.end(), full.in.end() - static_cast<std::ptrdiff_t>(keep), full.in.end());
    empty.dictionary.swap(d);
  }
}

void DeflateSpool::Write(const char* data, size_t n) {
  written_ += n;
  while (n > 0) {
    std::vector<char>& in = slots_[next_ % kSlots].in;
    size_t take = std::min(n, kChunk - in.size());
    in.insert(in.end(), data, data + take);
    data += take;
    n -= take;
    if (in.size() == kChunk) Submit(Z_SYNC_FLUSH);
  }
}

void DeflateSpool::Finish(bool final) {
  if (finished_) return;
  finished_ = true;
  Submit(final ? Z_FINISH : Z_SYNC_FLUSH);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    Drain(lock, true);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  file_.Close();
}

std::string DeflateBytes(std::string_view data, bool final, Deflated& info) {
  std::unique_ptr<z_stream, void (*)(z_stream*)> z(NewDeflate(), [](z_stream* p) {
    deflateEnd(p);
    delete p;
  });
  std::string out;
  info = Deflated{};
  if (!Deflate(z.get(), data.data(), data.size(), final ? Z_FINISH : Z_SYNC_FLUSH, info,
               [&out](const unsigned char* p, size_t n) {
                 out.append(reinterpret_cast<const char*>(p), n);
                 return true;
               })) {
    throw OutputError("cannot deflate");
  }
  return out;
}

// --- XmlWriter --------------------------------------------------------------------

int XmlWriter::WriteCallback(void* context, const char* buffer, int length) {
  auto* self = static_cast<XmlWriter*>(context);
  if (self->spool_ != nullptr) {
    // No exception may cross libxml2's frames: a failure is its -1.
    try {
      self->spool_->Write(buffer, static_cast<size_t>(length));
    } catch (...) {
      return -1;
    }
    self->written_ += static_cast<size_t>(length);
    return length;
  }
  if (self->memory_ != nullptr) {
    self->memory_->append(buffer, static_cast<size_t>(length));
    self->written_ += static_cast<size_t>(length);
    return length;
  }
  size_t n = std::fwrite(buffer, 1, static_cast<size_t>(length), self->out_);
  self->written_ += n;
  return n == static_cast<size_t>(length) ? length : -1;
}

XmlWriter::XmlWriter(std::FILE* out) : out_(out) { Open(); }

XmlWriter::XmlWriter(std::string* out) : memory_(out) { Open(); }

XmlWriter::XmlWriter(DeflateSpool* out) : spool_(out) { Open(); }

void XmlWriter::Open() {
  InitLibxml();
  xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(&WriteCallback, nullptr, this, nullptr);
  if (buffer == nullptr) throw OutputError("cannot start the XML writer");
  xmlTextWriterPtr writer = xmlNewTextWriter(buffer);  // owns the buffer from here
  if (writer == nullptr) {
    xmlOutputBufferClose(buffer);
    throw OutputError("cannot start the XML writer");
  }
  writer_ = writer;
}

XmlWriter::~XmlWriter() {
  if (writer_ != nullptr) xmlFreeTextWriter(W(writer_));
}

void XmlWriter::Check(int result) {
  if (result < 0 || (out_ != nullptr && std::ferror(out_)))
    throw OutputError("cannot write the XML output");
}

void XmlWriter::Declaration() {
  // As xmlTextWriterStartDocument would write it, but without giving the
  // output buffer a UTF-8 to UTF-8 encoder: that costs a pass over every byte
  // written, and the text is UTF-8 already.
  Raw("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
}

void XmlWriter::Start(const char* name) {
  FlushPending();
  Check(xmlTextWriterStartElement(W(writer_), X(name)));
}

void XmlWriter::Attribute(const char* name, const char* value) {
  FlushPending();
  Check(xmlTextWriterWriteAttribute(W(writer_), X(name), X(value)));
}

void XmlWriter::Attribute(const char* name, int64_t value) {
  Attribute(name, std::to_string(value).c_str());
}

void XmlWriter::Empty(const char* name) {
  Start(name);
  End();
}

void XmlWriter::Empty(const char* name, const char* attribute, const char* value) {
  Start(name);
  Attribute(attribute, value);
  End();
}

void XmlWriter::End() {
  FlushPending();
  Check(xmlTextWriterEndElement(W(writer_)));
}

// `utf8` in scratch_, NUL-terminated for libxml2, with what XML 1.0 cannot
// carry replaced by U+FFFD. Only bytes below 0x20 and the sequences
// EF BF BE / EF BF BF need a look; the text of a document has almost none.
const char* XmlWriter::Clean(std::string_view utf8) {
  scratch_.assign(utf8);
  for (size_t i = 0; i < scratch_.size(); ++i) {
    auto c = static_cast<unsigned char>(scratch_[i]);
    if (c >= 0x20 && c != 0xEF) continue;
    if (c == '\t' || c == '\n') continue;
    if (c == 0xEF) {
      if (i + 2 < scratch_.size() && scratch_[i + 1] == '\xBF' &&
          (scratch_[i + 2] == '\xBE' || scratch_[i + 2] == '\xBF')) {
        scratch_[i + 2] = '\xBD';  // U+FFFE, U+FFFF: U+FFFD
      }
      continue;
    }
    scratch_.replace(i, 1, "\xEF\xBF\xBD");
    i += 2;
  }
  return scratch_.c_str();
}

void XmlWriter::Text(std::string_view utf8) {
  FlushPending();
  Check(xmlTextWriterWriteString(W(writer_), X(Clean(utf8))));
}

void XmlWriter::RawText(std::string_view utf8) {
  xmlChar* escaped = xmlEncodeSpecialChars(nullptr, X(Clean(utf8)));
  if (escaped == nullptr) throw OutputError("cannot escape the text");
  pending_ += reinterpret_cast<const char*>(escaped);
  xmlFree(escaped);
  if (pending_.size() >= kPending) FlushPending();
}

void XmlWriter::Raw(std::string_view markup) {
  pending_ += markup;
  if (pending_.size() >= kPending) FlushPending();
}

void XmlWriter::FlushPending() {
  if (pending_.empty()) return;
  Check(xmlTextWriterWriteRawLen(W(writer_), reinterpret_cast<const xmlChar*>(pending_.data()),
                                 static_cast<int>(pending_.size())));
  pending_.clear();
}

void XmlWriter::CloseStartTag() {
  FlushPending();
  // An empty raw write ends the start tag that libxml2 keeps open ("<a"
  // becomes "<a>") and leaves the element open.
  Check(xmlTextWriterWriteRawLen(W(writer_), X(""), 0));
  Flush();
}

void XmlWriter::Finish() {
  FlushPending();
  Check(xmlTextWriterEndDocument(W(writer_)));
  Flush();
}

void XmlWriter::Flush() {
  FlushPending();
  Check(xmlTextWriterFlush(W(writer_)));
}

// --- ZipPackage -------------------------------------------------------------------

ZipPackage::ZipPackage() : file_("zip") {
  file_.Close();
  int error = 0;
  // libzip writes the archive beside the path given and renames it over it
  // when it closes; the empty temporary file is replaced.
  zip_t* zip = zip_open(file_.path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string what = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw OutputError("cannot start the zip package: " + what);
  }
  zip_ = zip;
}

ZipPackage::~ZipPackage() {
  if (zip_ != nullptr) zip_discard(static_cast<zip_t*>(zip_));
}

void ZipPackage::Fail(const std::string& what) {
  std::string message = "cannot write the zip package: " + what;
  if (zip_ != nullptr) {
    message += ": ";
    message += zip_strerror(static_cast<zip_t*>(zip_));
  }
  throw OutputError(message);
}

void ZipPackage::Added(int64_t index, bool stored) {
  auto* zip = static_cast<zip_t*>(zip_);
  if (index < 0) Fail("cannot add an entry");
  auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(zip, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               stored ? 0 : kDeflateLevel) != 0) {
    Fail("cannot set an entry's compression");
  }
  // Plain files to whoever unpacks the package (libzip would take a spooling
  // file's own mode, 0600).
  if (zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, zip_uint32_t{0100644} << 16) !=
      0) {
    Fail("cannot set an entry's attributes");
  }
  if (stored && zip_file_extra_field_delete(zip, i, ZIP_EXTRA_FIELD_ALL,
                                            ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0) {
    Fail("cannot clear an entry's extra fields");
  }
}

void ZipPackage::Add(const char* name, std::string data, bool stored) {
  auto* zip = static_cast<zip_t*>(zip_);
  data_.push_back(std::move(data));
  const std::string& d = data_.back();
  zip_source_t* source = zip_source_buffer(zip, d.data(), d.size(), 0);
  if (source == nullptr) Fail("cannot add an entry");
  zip_int64_t index = zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8);
  if (index < 0) zip_source_free(source);
  Added(index, stored);
}

struct ZipPackage::DeflatedSource {
  std::vector<Piece> pieces;
  Deflated total;
  size_t piece = 0;     // the piece being read
  uint64_t offset = 0;  // bytes of it read
  std::FILE* file = nullptr;
  zip_error_t error;

  void CloseFile() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }

  static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto* self = static_cast<DeflatedSource*>(user);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        self->CloseFile();
        self->piece = 0;
        self->offset = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return self->Read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
        self->CloseFile();
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // Deflated already: libzip copies the data as it is.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        st->size = self->total.size;
        st->comp_size = self->total.compressedSize;
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = self->total.crc;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_FREE:
        self->CloseFile();
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t Read(char* out, zip_uint64_t length) {
    zip_uint64_t done = 0;
    while (done < length && piece < pieces.size()) {
      const Piece& p = pieces[piece];
      size_t n = 0;
      if (p.file == nullptr) {
        n = static_cast<size_t>(std::min<zip_uint64_t>(length - done, p.data.size() - offset));
        std::memcpy(out + done, p.data.data() + offset, n);
      } else {
        if (file == nullptr && (file = std::fopen(p.file->path().c_str(), "rb")) == nullptr) {
          zip_error_set(&error, ZIP_ER_OPEN, errno);
          return -1;
        }
        n = std::fread(out + done, 1, static_cast<size_t>(length - done), file);
        if (std::ferror(file)) {
          zip_error_set(&error, ZIP_ER_READ, errno);
          return -1;
        }
      }
      done += n;
      offset += n;
      if (offset == p.info.compressedSize) {
        CloseFile();
        ++piece;
        offset = 0;
      } else if (n == 0) {
        zip_error_set(&error, ZIP_ER_EOF, 0);
        return -1;
      }
    }
    return static_cast<zip_int64_t>(done);
  }
};

void ZipPackage::AddDeflated(const char* name, std::vector<Piece> pieces) {
  auto* zip = static_cast<zip_t*>(zip_);
  auto source = std::make_unique<DeflatedSource>();
  zip_error_init(&source->error);
  for (const Piece& p : pieces) {
    Deflated& t = source->total;
    t.crc =
        static_cast<uint32_t>(crc32_combine(t.crc, p.info.crc, static_cast<z_off_t>(p.info.size)));
    t.size += p.info.size;
    t.compressedSize += p.info.compressedSize;
  }
  source->pieces = std::move(pieces);
  zip_source_t* s = zip_source_function(zip, &DeflatedSource::Callback, source.get());
  if (s == nullptr) Fail("cannot add an entry");
  deflated_.push_back(std::move(source));
  zip_int64_t index = zip_file_add(zip, name, s, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(s);
    Fail("cannot add an entry");
  }
  if (zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       zip_uint32_t{0100644} << 16) != 0) {
    Fail("cannot set an entry's attributes");
  }
}

void ZipPackage::WriteTo(OutputTarget& out) {
  auto* zip = static_cast<zip_t*>(zip_);
  if (zip_close(zip) != 0) Fail("cannot close the package");
  zip_ = nullptr;
  data_.clear();
  std::FILE* in = std::fopen(file_.path().c_str(), "rb");
  if (in == nullptr) throw OutputError("cannot read the zip package back");
  std::vector<char> chunk(kStreamBuffer);
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    out.Write(std::string_view(chunk.data(), n));
  }
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) throw OutputError("cannot read the zip package back");
}

std::string Inches(int64_t twips) {
  // Four decimals, like the rest of the ODF lengths; exact for any twip
  // count to within 1/20000 inch.
  int64_t tenThousandths = (twips * 10000 + (twips >= 0 ? 720 : -720)) / 1440;
  bool negative = tenThousandths < 0;
  uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(tenThousandths)
                                : static_cast<uint64_t>(tenThousandths);
  std::string s = negative ? "-" : "";
  s += std::to_string(magnitude / 10000);
  std::string frac = std::to_string(magnitude % 10000);
  s += '.';
  s.append(4 - frac.size(), '0');
  s += frac;
  s += "in";
  return s;
}

}  // namespace jwhost
