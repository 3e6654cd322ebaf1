// Byte sources over files and memory, and the HostFile glue.
#include "jwhost/source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
  Map();
}

// The filter walks a block chain by seeking from header to header and
// reading 512 bytes at each, and walks the same stretch again for every text
// or code block it loads: a document of many blocks costs many reads. Served
// from a mapping they are copies, not system calls. Without a mapping (a
// file too large for the address space, a file system that cannot map) the
// reads go to pread.
void FileSource::Map() {
  if (size_ <= 0 || static_cast<uint64_t>(size_) > SIZE_MAX) return;
  void* p = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
  if (p == MAP_FAILED) return;
  map_ = static_cast<const unsigned char*>(p);
}

FileSource::~FileSource() {
  if (map_ != nullptr) ::munmap(const_cast<unsigned char*>(map_), static_cast<size_t>(size_));
  if (fd_ >= 0) ::close(fd_);
}

uint32_t FileSource::ReadAt(int64_t pos, void* buffer, uint32_t size) {
  if (pos < 0) return 0;
  if (map_ != nullptr) {
    if (pos >= size_) return 0;
    uint64_t avail = static_cast<uint64_t>(size_ - pos);
    uint32_t n = avail < size ? static_cast<uint32_t>(avail) : size;
    // Mapped pages count as the process's memory. Every read may bring in
    // the pages from the last read's position to its own (or, after a jump,
    // a window of kNear); once kDropAfter bytes may have come in, the
    // mapping's pages are dropped (they come back from the page cache when
    // read again), so memory stays bounded whatever the document's length.
    touched_ += pos >= lastPos_ && pos - lastPos_ <= kNear
                    ? static_cast<uint64_t>(pos - lastPos_) + n
                    : static_cast<uint64_t>(kNear);
    lastPos_ = pos;
    if (touched_ >= kDropAfter) {
      ::madvise(const_cast<unsigned char*>(map_), static_cast<size_t>(size_), MADV_DONTNEED);
      touched_ = 0;
    }
    std::memcpy(buffer, map_ + pos, n);
    return n;
  }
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
  std::unique_ptr<FileSource> source(new FileSource());
  source->name_ = "-";
  source->fd_ = fd;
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
  source->Map();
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
