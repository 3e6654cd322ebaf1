// Byte sources: the host's file objects. Each embeds a HostFile as the first
// member of its glue record, so the filter's read and seek calls find their
// way back to the C++ object.
#ifndef JWHOST_SOURCE_H
#define JWHOST_SOURCE_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jwfilter.h"

namespace jwhost {

class ByteSource {
 public:
  ByteSource();
  virtual ~ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The file object to hand to VwLocalUp.
  HostFile* host() { return &glue_.file; }

  // Reads up to `size` bytes at `pos` for the host's own checks (detection,
  // probing). Returns the number of bytes delivered, 0 at or past the end.
  // Throws HostError(kInput) when the underlying file cannot be read.
  virtual uint32_t ReadAt(int64_t pos, void* buffer, uint32_t size) = 0;
  virtual int64_t Size() const = 0;

  // From now on every read through the HostFile fails. Used when a
  // document's output limit is reached: the filter then cannot load another
  // block and its read call ends at the end of the text.
  void FailAllReads() { failReads_ = true; }
  bool readsFailing() const { return failReads_; }

  // Called when a read of the filter's finds the end of the file (delivers
  // nothing): for a file known to be cut off, the first moment the filter
  // wants bytes that the whole document would have had. Null: none.
  void OnReadAtEnd(void (*callback)(void* context), void* context) {
    atEnd_ = callback;
    atEndContext_ = context;
  }
  // Statistics of the filter's calls.
  uint64_t hostReads() const { return hostReads_; }
  uint64_t hostSeeks() const { return hostSeeks_; }

  // The name shown in messages.
  const std::string& name() const { return name_; }

 protected:
  std::string name_;

 private:
  struct Glue {
    HostFile file;  // must stay the first member
    ByteSource* self;
  };
  static int32_t JW_CALL Read(HostFile* file, void* buffer, uint32_t size, uint32_t* count);
  static int32_t JW_CALL Seek(HostFile* file, uint32_t origin, int32_t offset);

  Glue glue_;
  int64_t position_ = 0;  // where the next read through the HostFile starts
  bool failReads_ = false;
  void (*atEnd_)(void*) = nullptr;
  void* atEndContext_ = nullptr;
  uint64_t hostReads_ = 0;
  uint64_t hostSeeks_ = 0;
};

// A regular file, read with pread and 64-bit offsets. Opening fails with HostError
// (kInput) for a missing file, a directory or anything not readable.
class FileSource final : public ByteSource {
 public:
  // `display` is the name shown in messages (defaults to the path).
  explicit FileSource(const std::string& path, const std::string& display = "");
  ~FileSource() override;
  uint32_t ReadAt(int64_t pos, void* buffer, uint32_t size) override;
  int64_t Size() const override { return size_; }
  // The open file (for a process that reads the same document).
  int descriptor() const { return fd_; }

  // Copies standard input into an unlinked temporary file (pipes cannot
  // seek) and serves it from there; memory does not grow with the input.
  static std::unique_ptr<FileSource> FromStandardInput();

 private:
  // Takes over the open file `fd`, shown in messages as `display`.
  explicit FileSource(int fd, std::string display);
  uint32_t Pread(int64_t pos, void* buffer, uint32_t size);

  // The cache of repeated reads (see source.cpp).
  static constexpr uint32_t kCacheLine = 512;   // the filter reads 512 bytes at a time
  static constexpr size_t kCacheSlots = 16384;  // at most 8 MB of cached reads
  static constexpr size_t kSeenSlots = 65521;   // positions read once
  // The read-ahead windows of sequential reading (see source.cpp).
  static constexpr uint32_t kWindowSize = 64 * 1024;
  static constexpr size_t kWindows = 4;
  struct Window {
    int64_t start = 0;  // file position of data[0]
    uint32_t length = 0;
    bool atEnd = false;             // the read that filled it ended at the end of the file
    uint64_t used = 0;              // windowClock_ at the last use
    unsigned char* data = nullptr;  // kWindowSize bytes of buffers_; null: not used yet
  };

 public:
  // The window memory (256 KiB) and, once a file that is not read whole
  // needs them, the cache tables (1 MB) and the cached reads: kept by the
  // thread when a source ends and handed to the next source it opens, so
  // that a batch of small documents does not map, fault in and return that
  // memory once per document; left to later threads when the thread ends.
  struct Buffers;

 private:
  struct CacheSlot;
  CacheSlot* SlotFor(int64_t pos);
  bool FromWindow(int64_t pos, void* buffer, uint32_t size, uint32_t& got);
  bool InWindow(int64_t pos, void* buffer, uint32_t size, uint32_t& got);  // a copy, or false
  // `whole`: the window takes the file from its start instead.
  void IntoWindow(int64_t pos, void* buffer, uint32_t size, uint32_t& got, bool whole = false);
  Buffers& buffers();

  int fd_ = -1;
  int64_t size_ = 0;
  Buffers* buffers_ = nullptr;  // taken on the first read, given back at the end
  uint64_t clock_ = 0;
  Window windows_[kWindows];
  bool readWhole_ = false;  // a file of one window's size was read whole
  uint64_t windowClock_ = 0;
};

// Bytes in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes, const std::string& display = "(memory)");
  uint32_t ReadAt(int64_t pos, void* buffer, uint32_t size) override;
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

// The source of an input as the tools name it: "-" is standard input, any
// other name a file. Throws HostError as FileSource does.
inline std::unique_ptr<ByteSource> OpenInputSource(const std::string& input) {
  if (input == "-") return FileSource::FromStandardInput();
  return std::make_unique<FileSource>(input);
}

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_SOURCE_H
