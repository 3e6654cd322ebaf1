// Byte sources over files and memory, and the HostFile glue.
#include "jwhost/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "jwhost/error.h"

namespace jwhost {

ByteSource::ByteSource() {
  glue_.file.hostOp1 = nullptr;
  glue_.file.read = &ByteSource::Read;
  glue_.file.hostOp3 = nullptr;
  glue_.file.seek = &ByteSource::Seek;
  glue_.file.hostOp5 = nullptr;
  glue_.self = this;
}

// The filter's read: fills at most `size` bytes from the current position.
// Nothing may be thrown back into the filter, so every failure becomes a
// non-zero status with a count of 0.
int32_t JW_CALL ByteSource::Read(HostFile* file, void* buffer, uint32_t size, uint32_t* count) {
  ByteSource* self = reinterpret_cast<Glue*>(file)->self;
  ++self->hostReads_;
  if (self->failReads_) {
    *count = 0;
    return 1;
  }
  try {
    uint32_t got = self->ReadAt(self->position_, buffer, size);
    self->position_ += got;
    *count = got;
    if (got == 0 && size != 0 && self->atEnd_ != nullptr) self->atEnd_(self->atEndContext_);
    return 0;
  } catch (...) {
    *count = 0;
    return 1;
  }
}

// The filter's seek: always from the start of the file. Negative positions
// are refused; positions past the end are accepted and read as the end.
int32_t JW_CALL ByteSource::Seek(HostFile* file, uint32_t origin, int32_t offset) {
  ByteSource* self = reinterpret_cast<Glue*>(file)->self;
  ++self->hostSeeks_;
  if (origin != 0 || offset < 0) return 1;
  self->position_ = offset;
  return 0;
}

FileSource::FileSource(const std::string& path, const std::string& display) {
  name_ = display.empty() ? path : display;
  // Without blocking: a FIFO would wait for a writer (for ever, in a child
  // whose parent is gone); it is refused below as no regular file.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    throw HostError(ErrorKind::kInput, name_, std::string("cannot open: ") + std::strerror(errno));
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    int err = errno;
    ::close(fd_);
    throw HostError(ErrorKind::kInput, name_, std::string("cannot read: ") + std::strerror(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd_);
    throw HostError(ErrorKind::kInput, name_, "is a directory, not a document");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw HostError(ErrorKind::kInput, name_, "is not a regular file");
  }
  size_ = static_cast<int64_t>(st.st_size);
  // Reads of a regular file do not look at the flag; it is cleared all the same.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

FileSource::FileSource(int fd, std::string display) : fd_(fd) { name_ = std::move(display); }

// The filter walks a block chain by seeking from header to header and
// reading 512 bytes at each, and walks the same stretch again for every text
// or code block it loads: a document of many blocks reads the same positions
// again and again. A read at a position seen before is kept in a small
// direct-mapped cache (the first read of a position, as almost every read of
// text and codes is, only leaves its position in a second table), so the
// repeated ones are copies instead of system calls. Memory stays bounded:
// at most kCacheSlots reads of kCacheLine bytes.
struct FileSource::CacheSlot {
  int64_t pos = -1;  // file position of the cached read; -1: none
  uint32_t length = 0;
  uint64_t used = 0;  // clock_ at the last use
  std::unique_ptr<unsigned char[]> data;
};

struct FileSource::Buffers {
  // The cache's tables (1 MB, filled): made by the first read that needs
  // them, which a file read whole never makes.
  std::vector<CacheSlot> cache;              // kCacheSlots, or none yet
  std::vector<int64_t> seen;                 // kSeenSlots, -1: none
  std::unique_ptr<unsigned char[]> windows;  // kWindows * kWindowSize
  // The entries the current source changed, so that handing the buffers on
  // resets only those; past kMaxTouched every entry is reset instead.
  static constexpr size_t kMaxTouched = 4096;
  std::vector<uint32_t> touchedCache;
  std::vector<uint32_t> touchedSeen;
  bool touchedAll = false;

  Buffers() : windows(new unsigned char[kWindows * kWindowSize]) {}
  void MakeTables() {
    if (!cache.empty()) return;
    cache.resize(kCacheSlots);
    seen.assign(kSeenSlots, -1);
    touchedCache.reserve(kMaxTouched);
    touchedSeen.reserve(kMaxTouched);
  }
  void Touch(std::vector<uint32_t>& list, size_t index) {
    if (touchedAll) return;
    if (list.size() == kMaxTouched) {
      touchedAll = true;
      return;
    }
    list.push_back(static_cast<uint32_t>(index));
  }
  // Back to the state of new buffers; the cached reads' memory is kept.
  void Reset() {
    if (touchedAll) {
      for (CacheSlot& slot : cache) slot.pos = -1, slot.used = 0;
      std::fill(seen.begin(), seen.end(), -1);
    } else {
      for (uint32_t i : touchedCache) cache[i].pos = -1, cache[i].used = 0;
      for (uint32_t i : touchedSeen) seen[i] = -1;
    }
    touchedCache.clear();
    touchedSeen.clear();
    touchedAll = false;
  }
};

namespace {

using BufferSets = std::vector<std::unique_ptr<FileSource::Buffers>>;

// The buffers of threads that ended, for the threads to come, at most kKept
// sets. Memory given back to the system while other threads of the process
// run stops each of them to flush its address translations, and a batch's
// threads all end within a millisecond or two (3 ms of a run at -j 15);
// what the reserve holds goes with the process, or to the next batch's
// threads.
struct BufferReserve {
  static constexpr size_t kKept = 16;
  std::mutex mutex;
  BufferSets sets;
};
BufferReserve& Reserve() {
  static BufferReserve& reserve = *new BufferReserve;
  return reserve;
}

// The buffers of the sources that ended on this thread, for the next ones.
// A thread keeps at most two sets: one for the document it reads, and one
// for a second source open at the same time; when it ends they go to the
// reserve.
struct BufferPool {
  static constexpr size_t kKept = 2;
  BufferSets free;
  ~BufferPool() {
    if (free.empty()) return;
    BufferReserve& reserve = Reserve();
    std::lock_guard<std::mutex> lock(reserve.mutex);
    while (!free.empty() && reserve.sets.size() < BufferReserve::kKept) {
      reserve.sets.push_back(std::move(free.back()));
      free.pop_back();
    }
  }
};
thread_local BufferPool tPool;

}  // namespace

FileSource::Buffers& FileSource::buffers() {
  if (buffers_ == nullptr) {
    if (!tPool.free.empty()) {
      buffers_ = tPool.free.back().release();
      tPool.free.pop_back();
    } else {
      BufferReserve& reserve = Reserve();
      std::unique_lock<std::mutex> lock(reserve.mutex);
      if (!reserve.sets.empty()) {
        buffers_ = reserve.sets.back().release();
        reserve.sets.pop_back();
      } else {
        lock.unlock();
        buffers_ = new Buffers;
      }
    }
  }
  return *buffers_;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
  if (buffers_ == nullptr) return;
  std::unique_ptr<Buffers> b(buffers_);
  if (tPool.free.size() < BufferPool::kKept) {
    b->Reset();
    tPool.free.push_back(std::move(b));
  }
}

FileSource::CacheSlot* FileSource::SlotFor(int64_t pos) {
  Buffers& b = buffers();
  b.MakeTables();
  uint64_t h = static_cast<uint64_t>(pos) * 0x9E3779B97F4A7C15ull;
  // Two slots per set; the one used less recently makes room.
  size_t setIndex = (h >> 40) % (kCacheSlots / 2) * 2;
  CacheSlot* set = &b.cache[setIndex];
  ++clock_;
  for (int way = 0; way < 2; ++way) {
    if (set[way].pos == pos) {
      set[way].used = clock_;
      return &set[way];
    }
  }
  size_t seenIndex = (h >> 20) % kSeenSlots;
  int64_t& seen = b.seen[seenIndex];
  if (seen != pos) {
    seen = pos;  // the first time: not worth a slot yet
    b.Touch(b.touchedSeen, seenIndex);
    return nullptr;
  }
  int way = set[0].used <= set[1].used ? 0 : 1;
  CacheSlot& slot = set[way];
  if (!slot.data) slot.data = std::make_unique<unsigned char[]>(kCacheLine);
  slot.pos = -1;
  slot.length = Pread(pos, slot.data.get(), kCacheLine);
  slot.pos = pos;
  slot.used = clock_;
  b.Touch(b.touchedCache, setIndex + static_cast<size_t>(way));
  return &slot;
}

// The text and the code of a document are read 512 bytes at a time, each
// from where its previous read ended or a little before (a stream whose
// buffer the other one took reads its undecoded part again). Without help
// that is a system call per 512 bytes. A few windows of kWindowSize bytes
// follow such streams: a read that lies in a window is a copy; a read that
// starts in a window, or just past its end, but does not lie in it fills
// that window anew from its own position with one large read; any other read
// is read as asked, into the window used least recently, so that the next
// read of the same stream finds it. A walk over block headers (one small
// read here and one there) therefore never reads ahead.
bool FileSource::InWindow(int64_t pos, void* buffer, uint32_t size, uint32_t& got) {
  for (Window& w : windows_) {
    if (!w.data || pos < w.start) continue;
    int64_t end = w.start + w.length;
    if (pos + size <= end || (w.atEnd && pos <= end)) {
      got = static_cast<uint32_t>(pos + size <= end ? size : end - pos);
      std::memcpy(buffer, w.data + (pos - w.start), got);
      w.used = ++windowClock_;
      return true;
    }
  }
  return false;
}

bool FileSource::FromWindow(int64_t pos, void* buffer, uint32_t size, uint32_t& got) {
  if (InWindow(pos, buffer, size, got)) return true;
  for (Window& w : windows_) {
    if (!w.data || pos < w.start) continue;
    int64_t end = w.start + w.length;
    if (pos <= end + kCacheLine) {
      w.start = pos;
      w.length = 0;  // stays empty if the read fails
      w.atEnd = false;
      w.length = Pread(pos, w.data, kWindowSize);
      w.atEnd = w.length < kWindowSize;
      w.used = ++windowClock_;
      got = w.length < size ? w.length : size;
      std::memcpy(buffer, w.data, got);
      return true;
    }
  }
  return false;
}

void FileSource::IntoWindow(int64_t pos, void* buffer, uint32_t size, uint32_t& got, bool whole) {
  Window* w = &windows_[0];
  for (Window& candidate : windows_) {
    if (candidate.used < w->used) w = &candidate;
  }
  if (w->data == nullptr) w->data = buffers().windows.get() + (w - windows_) * kWindowSize;
  if (whole) {
    w->start = 0;
    w->length = 0;  // stays empty if the read fails
    w->atEnd = false;
    w->length = Pread(0, w->data, kWindowSize);
    w->atEnd = w->length < kWindowSize;
    w->used = ++windowClock_;
    got = pos >= w->length ? 0 : static_cast<uint32_t>(std::min<int64_t>(size, w->length - pos));
    std::memcpy(buffer, w->data + (pos >= w->length ? 0 : pos), got);
    return;
  }
  w->start = pos;
  w->length = 0;  // stays empty if the read fails
  w->atEnd = false;
  w->length = Pread(pos, w->data, size);
  w->atEnd = w->length < size;
  w->used = ++windowClock_;
  got = w->length;
  std::memcpy(buffer, w->data, got);
}

uint32_t FileSource::ReadAt(int64_t pos, void* buffer, uint32_t size) {
  if (pos < 0) return 0;
  if (size <= kCacheLine) {
    uint32_t got = 0;
    if (FromWindow(pos, buffer, size, got)) return got;
    if (size_ <= kWindowSize && !readWhole_) {
      // A file that fits in a window is read whole by its first read: every
      // later read is a copy (a small document makes a dozen of them).
      readWhole_ = true;
      IntoWindow(pos, buffer, size, got, true);
      return got;
    }
    if (CacheSlot* slot = SlotFor(pos)) {
      uint32_t n = slot->length < size ? slot->length : size;
      std::memcpy(buffer, slot->data.get(), n);
      return n;
    }
    IntoWindow(pos, buffer, size, got);
    return got;
  }
  // A larger read (the host's own walks over the block chain) is a copy
  // where a window holds it (a small document is all in one), and is read
  // as asked otherwise.
  uint32_t got = 0;
  if (InWindow(pos, buffer, size, got)) return got;
  return Pread(pos, buffer, size);
}

uint32_t FileSource::Pread(int64_t pos, void* buffer, uint32_t size) {
  uint32_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < size) {
    ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw HostError(ErrorKind::kInput, name_, std::string("read error: ") + std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    // A short read that reaches the size the file had when it was opened
    // is its end: no second call to be told so.
    if (done < size && pos + done >= size_) break;
  }
  return done;
}

std::unique_ptr<FileSource> FileSource::FromStandardInput() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string templ = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/jwconv-stdin-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw HostError(ErrorKind::kInput, "-",
                    std::string("cannot make a temporary file: ") + std::strerror(errno));
  }
  ::unlink(name.data());
  std::unique_ptr<FileSource> source(new FileSource(fd, "-"));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw HostError(ErrorKind::kInput, "-", std::string("read error: ") + std::strerror(errno));
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, chunk + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw HostError(ErrorKind::kInput, "-",
                        std::string("cannot spool standard input: ") + std::strerror(errno));
      }
      off += w;
    }
    source->size_ += n;
  }
  return source;
}

MemorySource::MemorySource(std::vector<uint8_t> bytes, const std::string& display)
    : bytes_(std::move(bytes)) {
  name_ = display;
}

uint32_t MemorySource::ReadAt(int64_t pos, void* buffer, uint32_t size) {
  if (pos < 0 || pos >= static_cast<int64_t>(bytes_.size())) return 0;
  uint64_t avail = bytes_.size() - static_cast<uint64_t>(pos);
  uint32_t n = avail < size ? static_cast<uint32_t>(avail) : size;
  std::memcpy(buffer, bytes_.data() + pos, n);
  return n;
}

}  // namespace jwhost
