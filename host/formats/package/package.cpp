// Spooling files, the libxml2 XML writer and the libzip package.
#include "formats/package/package.h"

#include <fcntl.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlwriter.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <system_error>
#include <vector>

#include "jwhost/error.h"
#include "jwhost/model.h"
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

// --- Spool ------------------------------------------------------------------------

namespace {

// An unnamed file in $TMPDIR (or /tmp): O_TMPFILE where the file system
// has it, else a file removed as soon as it is made. -1 with errno.
int UnnamedTemporaryFile(std::string& folder) {
  const char* dir = std::getenv("TMPDIR");
  folder = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
#ifdef O_TMPFILE
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  std::string templ = folder + "/jwconv-zip-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd2 = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd2 >= 0) ::unlink(name.data());
  return fd2;
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

void Spool::Write(const char* data, size_t n) {
  if (fd_ < 0 && memory_.size() + n <= limit_) {
    memory_.append(data, n);
    return;
  }
  if (fd_ < 0) {
    std::string folder;
    fd_ = UnnamedTemporaryFile(folder);
    if (fd_ < 0) {
      throw OutputError("cannot create a temporary file in " + folder + ": " +
                        std::strerror(errno));
    }
  }
  if (!WriteAll(fd_, data, n)) {
    throw OutputError(std::string("cannot write a temporary file: ") + std::strerror(errno));
  }
  fileSize_ += n;
}

bool Spool::Read(uint64_t offset, char* out, size_t n) const {
  if (offset < memory_.size()) {
    size_t take = std::min<size_t>(n, memory_.size() - static_cast<size_t>(offset));
    std::memcpy(out, memory_.data() + offset, take);
    out += take;
    n -= take;
    offset += take;
  }
  offset -= memory_.size();
  while (n > 0) {
    ssize_t r = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    out += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

std::string Spool::TakeMemory() {
  std::string m;
  m.swap(memory_);
  m.clear();
  return m;
}

void Spool::GiveMemory(std::string memory) {
  memory_.swap(memory);
  memory_.clear();
}

// --- deflating ------------------------------------------------------------------

namespace {

struct DeflateEnd {
  void operator()(z_stream* z) const {
    deflateEnd(z);
    delete z;
  }
};
using DeflateStream = std::unique_ptr<z_stream, DeflateEnd>;

DeflateStream NewDeflate() {
  auto* z = new z_stream{};
  // Raw deflate (no zlib header): what a zip entry holds.
  if (deflateInit2(z, static_cast<int>(kDeflateLevel), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    delete z;
    throw OutputError("cannot start deflating");
  }
  return DeflateStream(z);
}

// The thread's deflate stream, made once and reset for each use (zlib's
// state is a few hundred KiB: made afresh for every part, it would cost
// more than deflating a small one). Null when zlib had no memory.
z_stream* ThreadDeflate() {
  thread_local DeflateStream z;
  if (!z) {
    try {
      z = NewDeflate();
    } catch (...) {
      return nullptr;
    }
  }
  return deflateReset(z.get()) == Z_OK ? z.get() : nullptr;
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

// The threads that deflate the chunks of every document of the process:
// started at the first chunk, never ended (they wait for work; the
// process's end takes them). A process forked from one that had them
// starts its own.
class DeflatePool {
 public:
  static DeflatePool& Get() {
    static std::mutex mutex;
    static DeflatePool* pool = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (pool == nullptr || pool->pid_ != ::getpid()) pool = new DeflatePool();  // kept for good
    return *pool;
  }

  // Queues `slot` when a worker is idle; false (the caller deflates it)
  // otherwise.
  bool TryQueue(DeflateSpool::Slot* slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_ <= queue_.size()) return false;
    queue_.push_back(slot);
    ready_.notify_one();
    return true;
  }

 private:
  DeflatePool() : pid_(::getpid()) {
#ifndef __EMSCRIPTEN__  // the browser's module has no threads: no worker is ever idle
    for (int i = 0; i < DeflateSpool::kWorkers; ++i) {
      try {
        std::thread(&DeflatePool::Run, this).detach();
      } catch (const std::system_error&) {
        break;  // no thread to be had: the writers deflate their chunks themselves
      }
    }
#endif
  }

  void Run() {
    // Named, so that profiles and top tell their time from the writers'.
    pthread_setname_np(pthread_self(), "jw-deflate");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [&] { return !queue_.empty(); });
      --idle_;
      DeflateSpool::Slot* slot = queue_.front();
      queue_.pop_front();
      lock.unlock();
      bool ok = DeflateSpool::DeflateSlot(*slot);
      slot->owner->Completed(*slot, ok);
      lock.lock();
    }
  }

  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<DeflateSpool::Slot*> queue_;
  size_t idle_ = 0;
};

namespace {

// Each thread keeps the buffers of its last document's spool.
template <class T>
struct ThreadCache {
  std::vector<std::unique_ptr<T>> kept;
  std::unique_ptr<T> Take() {
    if (kept.empty()) return std::make_unique<T>();
    std::unique_ptr<T> t = std::move(kept.back());
    kept.pop_back();
    return t;
  }
  void Give(std::unique_ptr<T> t) {
    if (kept.empty()) kept.push_back(std::move(t));  // one document at a time per thread
  }
};

ThreadCache<std::string>& SpoolMemories() {
  thread_local ThreadCache<std::string> cache;
  return cache;
}

}  // namespace

bool DeflateSpool::DeflateSlot(Slot& job) {
  z_stream* z = ThreadDeflate();
  bool ok = z != nullptr;
  if (ok && !job.dictionary.empty()) {
    ok = deflateSetDictionary(z, reinterpret_cast<const Bytef*>(job.dictionary.data()),
                              static_cast<uInt>(job.dictionary.size())) == Z_OK;
  }
  job.out.clear();
  job.info = Deflated{};
  return ok && Deflate(z, job.in.data(), job.in.size(), job.flush, job.info,
                       [&job](const unsigned char* p, size_t n) {
                         job.out.append(reinterpret_cast<const char*>(p), n);
                         return true;
                       });
}

void DeflateSpool::Completed(Slot& slot, bool ok) {
  // Notified under the lock: once it is released, the spool may go.
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = failed_ || !ok;
  slot.state = State::kDone;
  changed_.notify_all();
}

std::vector<std::unique_ptr<DeflateSpool::Buffers>>& DeflateSpool::KeptBuffers() {
  thread_local std::vector<std::unique_ptr<Buffers>> kept;
  return kept;
}

DeflateSpool::DeflateSpool(size_t memoryLimit) : spool_(std::make_unique<Spool>(memoryLimit)) {
  std::vector<std::unique_ptr<Buffers>>& kept = KeptBuffers();
  if (kept.empty()) {
    buffers_ = std::make_unique<Buffers>();
  } else {
    buffers_ = std::move(kept.back());
    kept.pop_back();
  }
  slots_ = buffers_->slots;
  for (size_t i = 0; i < kSlots; ++i) {
    Slot& slot = slots_[i];
    slot.owner = this;
    slot.state = State::kFilling;
    slot.in.clear();
    slot.in.reserve(kChunk);
    slot.dictionary.clear();
    slot.out.clear();
  }
  slots_[0].sequence = 0;
  spool_->GiveMemory(std::move(*SpoolMemories().Take()));
}

DeflateSpool::~DeflateSpool() {
  {
    // The pool's workers may still hold chunks of a document abandoned.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      for (size_t i = 0; i < kSlots; ++i) {
        if (slots_[i].state == State::kQueued || slots_[i].state == State::kRunning) return false;
      }
      return true;
    });
  }
  // The buffers stay with the thread for its next document, unless this
  // one made a chunk's deflate data unusually large.
  std::vector<std::unique_ptr<Buffers>>& kept = KeptBuffers();
  bool small = true;
  for (size_t i = 0; i < kSlots; ++i) small = small && slots_[i].out.capacity() <= 2 * kChunk;
  if (small && kept.empty()) kept.push_back(std::move(buffers_));
  std::string memory = spool_->TakeMemory();
  if (memory.capacity() <= Spool::kMemory) {
    SpoolMemories().Give(std::make_unique<std::string>(std::move(memory)));
  }
}

void DeflateSpool::Drain(std::unique_lock<std::mutex>& lock, bool all) {
  for (;;) {
    if (stored_ == next_) return;  // every chunk submitted is in the spool
    Slot& oldest = slots_[stored_ % kSlots];
    if (oldest.state != State::kDone) {
      if (!all) return;
      changed_.wait(lock, [&] { return oldest.state == State::kDone; });
    }
    if (failed_) throw OutputError("cannot deflate a part of the package");
    // A done slot is the writer's thread's alone: the spool is written
    // without the lock.
    lock.unlock();
    spool_->Write(oldest.out.data(), oldest.out.size());
    result_.crc = static_cast<uint32_t>(
        crc32_combine(result_.crc, oldest.info.crc, static_cast<z_off_t>(oldest.info.size)));
    result_.size += oldest.info.size;
    result_.compressedSize += oldest.info.compressedSize;
    lock.lock();
    oldest.state = State::kFilling;
    ++stored_;
  }
}

void DeflateSpool::Submit(int flush) {
  Slot& full = slots_[next_ % kSlots];
  full.flush = flush;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    full.state = State::kQueued;
  }
  if (!DeflatePool::Get().TryQueue(&full)) {
    // Every worker busy (other documents, or this one's chunks): this
    // thread deflates the chunk.
    bool ok = DeflateSlot(full);
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = failed_ || !ok;
    full.state = State::kDone;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  ++next_;
  // The next slot: its dictionary is the end of this chunk (or of the ones
  // before, when this one is short); it is free once its last chunk is in
  // the spool.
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
  std::unique_lock<std::mutex> lock(mutex_);
  Drain(lock, true);
}

std::string DeflateBytes(std::string_view data, bool final, Deflated& info) {
  z_stream* z = ThreadDeflate();
  std::string out;
  info = Deflated{};
  if (z == nullptr || !Deflate(z, data.data(), data.size(), final ? Z_FINISH : Z_SYNC_FLUSH, info,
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
    } catch (const std::exception& e) {
      self->failure_ = e.what();  // the cause, for Check to report
      return -1;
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
  if (result < 0 || (out_ != nullptr && std::ferror(out_))) {
    // The spool's own message names the cause (a full disk, say).
    throw OutputError(failure_.empty() ? "cannot write the XML output" : failure_);
  }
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

// --- MarkupCache ------------------------------------------------------------------

MarkupCache& MarkupCache::ForThread() {
  thread_local MarkupCache cache;
  return cache;
}

void MarkupCache::Clear() {
  map_.clear();
  bytes_ = 0;
}

const std::string& MarkupCache::Keep(const std::string& key, std::string markup) {
  const size_t cost = key.size() + markup.size() + kEntryCost;
  if (cost > kBytes) {
    unkept_ = std::move(markup);
    return unkept_;
  }
  if (map_.size() >= kEntries || bytes_ + cost > kBytes) Clear();
  bytes_ += cost;
  return map_.emplace(key, std::move(markup)).first->second;
}

// --- ZipPackage -------------------------------------------------------------------

namespace {

// The entries' time: SOURCE_DATE_EPOCH when it is set, else now. A zip
// entry's time has no zone and libzip writes the local time of what it is
// given: for SOURCE_DATE_EPOCH, the time whose local reading is the epoch's
// UTC one, so that the bytes do not depend on TZ. Zip times begin in 1980.
int64_t EntryTime() {
  std::time_t now = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(epoch, &end, 10);
    if (errno == 0 && end != epoch && *end == '\0' && v >= 0) {
      auto t = static_cast<std::time_t>(std::max<long long>(v, 315532800));  // 1980-01-01
      std::tm utc{};
      gmtime_r(&t, &utc);
      utc.tm_isdst = -1;
      std::time_t local = std::mktime(&utc);
      return local == static_cast<std::time_t>(-1) ? t : local;
    }
  }
  return now;
}

zip_int64_t SourceError(zip_error_t* error, int ze, int se) {
  zip_error_set(error, ze, se);
  return -1;
}

}  // namespace

// What libzip writes the archive into: a stdio stream that can seek (the
// output's own, from where it stands, or an unnamed temporary file's),
// behind a libzip source that does nothing but write.
struct ZipPackage::Sink {
  std::FILE* stream = nullptr;
  off_t base = 0;          // where the archive begins in the stream
  bool ownStream = false;  // a temporary file of ours, copied into the output at the end
  zip_error_t error;

  Sink() { zip_error_init(&error); }
  ~Sink() {
    if (ownStream && stream != nullptr) std::fclose(stream);
    zip_error_fini(&error);
  }

  static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto* self = static_cast<Sink*>(user);
    std::FILE* f = self->stream;
    switch (cmd) {
      case ZIP_SOURCE_STAT: {
        // A new, empty archive (opened with ZIP_TRUNCATE: nothing is read).
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE;
        st->size = 0;
        return sizeof(*st);
      }
      // Nothing to read (an empty archive, as STAT says), nothing to begin.
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_READ:
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_TELL:
      case ZIP_SOURCE_BEGIN_WRITE:
        return 0;
      case ZIP_SOURCE_WRITE:
        if (fwrite_unlocked(data, 1, length, f) != length) {
          return SourceError(&self->error, ZIP_ER_WRITE, errno);
        }
        return static_cast<zip_int64_t>(length);
      case ZIP_SOURCE_TELL_WRITE: {
        off_t at = ::ftello(f);
        if (at < 0) return SourceError(&self->error, ZIP_ER_TELL, errno);
        return static_cast<zip_int64_t>(at - self->base);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &self->error);
        if (args == nullptr) return -1;
        off_t at = 0;
        if (args->whence == SEEK_SET) {
          at = self->base + static_cast<off_t>(args->offset);
        } else if (args->whence == SEEK_CUR) {
          at = ::ftello(f) + static_cast<off_t>(args->offset);
        } else {
          return SourceError(&self->error, ZIP_ER_INVAL, 0);
        }
        if (at < self->base || ::fseeko(f, at, SEEK_SET) != 0) {
          return SourceError(&self->error, ZIP_ER_SEEK, errno);
        }
        return 0;
      }
      case ZIP_SOURCE_COMMIT_WRITE:
        if (std::fflush(f) != 0) return SourceError(&self->error, ZIP_ER_WRITE, errno);
        return 0;
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
            ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
      default:
        return SourceError(&self->error, ZIP_ER_OPNOTSUPP, 0);
    }
  }
};

namespace {

// Whether libzip can write into `stream` as it is and seek back in it: a
// regular file, not opened for appending, whose position is known.
bool Seekable(std::FILE* stream, off_t& at) {
  int fd = ::fileno(stream);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return false;
  at = ::ftello(stream);
  return at >= 0;
}

}  // namespace

ZipPackage::ZipPackage(OutputTarget& out)
    : sink_(std::make_unique<Sink>()), out_(out), mtime_(EntryTime()) {
  off_t at = 0;
  if (out.stream() != nullptr && Seekable(out.stream(), at)) {
    sink_->stream = out.stream();
    sink_->base = at;
  } else {
    std::string folder;
    int fd = UnnamedTemporaryFile(folder);
    if (fd < 0) {
      throw OutputError("cannot create a temporary file in " + folder + ": " +
                        std::strerror(errno));
    }
    sink_->stream = ::fdopen(fd, "w+b");
    if (sink_->stream == nullptr) {
      int err = errno;
      ::close(fd);
      throw OutputError(std::string("cannot write a temporary file: ") + std::strerror(err));
    }
    sink_->ownStream = true;
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&Sink::Callback, sink_.get(), &error);
  zip_t* zip =
      source == nullptr ? nullptr : zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    if (source != nullptr) zip_source_free(source);
    std::string what = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw OutputError("cannot start the zip package: " + what);
  }
  zip_error_fini(&error);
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
  if (stored && zip_set_file_compression(zip, i, ZIP_CM_STORE, 0) != 0) {
    Fail("cannot set an entry's compression");
  }
  // Plain files to whoever unpacks the package.
  if (zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, zip_uint32_t{0100644} << 16) !=
      0) {
    Fail("cannot set an entry's attributes");
  }
  if (zip_file_set_mtime(zip, i, static_cast<time_t>(mtime_), 0) != 0) {
    Fail("cannot set an entry's time");
  }
  if (stored && zip_file_extra_field_delete(zip, i, ZIP_EXTRA_FIELD_ALL,
                                            ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0) {
    Fail("cannot clear an entry's extra fields");
  }
}

struct ZipPackage::DeflatedSource {
  std::string stored;  // a stored entry's bytes (for zip_source_buffer)
  std::vector<Piece> pieces;
  Deflated total;
  size_t piece = 0;     // the piece being read
  uint64_t offset = 0;  // bytes of it read
  zip_error_t error;

  DeflatedSource() { zip_error_init(&error); }
  ~DeflatedSource() { zip_error_fini(&error); }

  static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto* self = static_cast<DeflatedSource*>(user);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        self->piece = 0;
        self->offset = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return self->Read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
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
      size_t n = static_cast<size_t>(
          std::min<zip_uint64_t>(length - done, p.info.compressedSize - offset));
      if (p.spool == nullptr) {
        std::memcpy(out + done, p.data.data() + offset, n);
      } else if (!p.spool->Read(offset, out + done, n)) {
        zip_error_set(&error, ZIP_ER_READ, errno);
        return -1;
      }
      done += n;
      offset += n;
      if (offset == p.info.compressedSize) {
        ++piece;
        offset = 0;
      }
    }
    return static_cast<zip_int64_t>(done);
  }
};

void ZipPackage::Add(const char* name, std::string data, bool stored) {
  if (!stored) {
    // Deflated here, by the thread's stream, and copied by libzip as it is.
    std::vector<Piece> pieces(1);
    pieces[0].data = DeflateBytes(data, true, pieces[0].info);
    AddDeflated(name, std::move(pieces));
    return;
  }
  auto* zip = static_cast<zip_t*>(zip_);
  auto source = std::make_unique<DeflatedSource>();
  source->stored = std::move(data);
  zip_source_t* s = zip_source_buffer(zip, source->stored.data(), source->stored.size(), 0);
  if (s == nullptr) Fail("cannot add an entry");
  deflated_.push_back(std::move(source));
  zip_int64_t index = zip_file_add(zip, name, s, ZIP_FL_ENC_UTF_8);
  if (index < 0) zip_source_free(s);
  Added(index, true);
}

void ZipPackage::AddDeflated(const char* name, std::vector<Piece> pieces) {
  auto* zip = static_cast<zip_t*>(zip_);
  auto source = std::make_unique<DeflatedSource>();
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
  Added(index, false);
}

void ZipPackage::Write() {
  auto* zip = static_cast<zip_t*>(zip_);
  if (zip_close(zip) != 0) Fail("cannot close the package");
  zip_ = nullptr;
  deflated_.clear();
  if (!sink_->ownStream) return;
  // The output could not seek: the archive made in the temporary file is
  // copied into it.
  std::FILE* in = sink_->stream;
  if (std::fseek(in, 0, SEEK_SET) != 0) throw OutputError("cannot read the zip package back");
  std::vector<char> chunk(kStreamBuffer);
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    out_.Write(std::string_view(chunk.data(), n));
  }
  if (std::ferror(in) != 0) throw OutputError("cannot read the zip package back");
}

FixedPart::FixedPart(std::string_view xml, bool final) {
  piece.data = DeflateBytes(xml, final, piece.info);
}

DeflatedParts& DeflatedParts::ForThread() {
  thread_local DeflatedParts parts;
  return parts;
}

ZipPackage::Piece DeflatedParts::Get(const std::string& xml) {
  if (auto it = parts_.find(xml); it != parts_.end()) return it->second;
  ZipPackage::Piece piece;
  piece.data = DeflateBytes(xml, true, piece.info);
  if (xml.size() <= kMaxPart) {
    if (parts_.size() >= kParts) parts_.clear();
    parts_.emplace(xml, piece);
  }
  return piece;
}

void AppendFormatKey(const ParagraphFormat& f, std::string& key) {
  auto put = [&key](int32_t v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
  for (int32_t v : {f.alignment, f.leftIndent, f.rightIndent, f.firstIndent, f.lineSpacing,
                    f.spaceBefore, f.spaceAfter}) {
    put(v);
  }
  for (const TabStop& t : f.tabs) {
    put(t.kind);
    put(t.leader);
    put(t.position);
  }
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
