// A HostFile that serves a document from memory, logs every call the filter
// makes, and can be told to fail or to misbehave in the ways a real host file
// might: failed reads and seeks, short reads, and counts above the size asked.
#ifndef JWTOOLKIT_MEMORY_FILE_H
#define JWTOOLKIT_MEMORY_FILE_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "jwfilter.h"

namespace jwt {

enum class FileCallKind { kRead, kSeek };

// One call of the HostFile's read or seek operation, as the filter made it.
struct FileCall {
  FileCallKind kind = FileCallKind::kRead;
  uint32_t origin = 0;  // seek: the origin passed (the filter always passes 0)
  int64_t offset = 0;   // seek: the offset passed; read: the file position read from
  uint32_t size = 0;    // read: the size asked for
  uint32_t count = 0;   // read: the count written back (may exceed `size` when told to lie)
  int32_t status = 0;   // the status returned: 0 success, 1 failure
};

// How long a fault lasts once it has struck.
enum class FaultMode {
  kOnce,        // only the Nth call fails
  kFromThenOn,  // the Nth call and every later one fail
};

// A file in memory behind a HostFile. The HostFile is the first member, so the
// HostFile* the filter passes back converts to the MemoryFile again (FromHost).
//
// Reads copy bytes from the current position and advance it. A seek with
// origin 0 goes to `offset`, origin 1 moves by `offset`, origin 2 goes to
// `offset` from the end; a seek to a negative position fails and leaves the
// position alone; a seek past the end succeeds, and reads there deliver 0
// bytes with status 0. A read never writes more than `size` bytes into the
// buffer, even when it is told to report a larger count.
//
// Fault counters count calls made after the fault was set: FailNthRead(1)
// fails the very next read. clearCalls() clears the log only, never a fault.
class MemoryFile {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes = {});
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // The HostFile to hand to VwLocalUp; valid as long as this object lives.
  HostFile* host() { return &file_; }
  // The MemoryFile behind a HostFile that host() returned.
  static MemoryFile* FromHost(HostFile* file);

  // --- contents and position ---
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void SetBytes(std::vector<uint8_t> bytes);
  int64_t position() const { return position_; }

  // --- call log ---
  const std::vector<FileCall>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  // Keep a log of calls (the default) or not: long runs with tiny reads
  // (benchmarks, fuzzing) need not pay for it. The counts below the log
  // then stay as they were.
  void SetLogCalls(bool log) { logCalls_ = log; }
  size_t readCount() const;
  size_t seekCount() const;
  // Total bytes that reads have placed into the filter's buffers.
  uint64_t bytesDelivered() const { return bytesDelivered_; }

  // --- faults ---
  // The Nth read from now on (1 = the next one) fails, once or from then on.
  void FailNthRead(size_t n, FaultMode mode = FaultMode::kOnce);
  // Every read from now on fails (a host that has seen enough output).
  void FailAllReadsFromNow() { FailNthRead(1, FaultMode::kFromThenOn); }
  // The Nth read from now on and every later one fail (1 = from now).
  void FailAllReadsFrom(size_t n) { FailNthRead(n, FaultMode::kFromThenOn); }
  // The Nth seek from now on fails, once or from then on.
  void FailNthSeek(size_t n, FaultMode mode = FaultMode::kOnce);
  void FailAllSeeksFromNow() { FailNthSeek(1, FaultMode::kFromThenOn); }
  // Seeks to a target position at or beyond `position` fail (others succeed).
  void FailSeeksAtOrBeyond(int64_t position);
  // A failed read still copies the bytes and writes their count (true, the
  // default: the filter must ignore the count of a failed read), or writes
  // nothing and a count of 0 (false).
  void SetFailedReadDelivers(bool delivers) { failedReadDelivers_ = delivers; }
  // Deliver at most `chunk` bytes per read (0 = no limit).
  void SetMaxChunk(uint32_t chunk) {
    chunks_ = chunk ? std::vector<uint32_t>{chunk} : std::vector<uint32_t>{};
    chunkIndex_ = 0;
  }
  // Deliver at most chunks[i] bytes on the i-th read, cycling through the list
  // (an entry of 0 means no limit for that read). An empty list: no limit.
  void SetChunkPattern(std::vector<uint32_t> chunks) {
    chunks_ = std::move(chunks);
    chunkIndex_ = 0;
  }
  // Write a count of size + extra (above the size asked) on every successful
  // read while delivering at most `size` bytes (0 = tell the truth).
  void SetOverReport(uint32_t extra) { overReport_ = extra; }
  // Remove every fault and every read limit.
  void ClearFaults();

 private:
  static int32_t JW_CALL Read(HostFile* file, void* buffer, uint32_t size, uint32_t* count);
  static int32_t JW_CALL Seek(HostFile* file, uint32_t origin, int32_t offset);
  bool ReadFails();
  bool SeekFails(int64_t target);

  HostFile file_;  // must stay the first member
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
  std::vector<FileCall> calls_;
  uint64_t bytesDelivered_ = 0;
  // Read faults: reads still to come before the failing one (0 = none set).
  size_t readFaultIn_ = 0;
  bool readFaultSticky_ = false;
  bool readsFailing_ = false;
  size_t seekFaultIn_ = 0;
  bool seekFaultSticky_ = false;
  bool seeksFailing_ = false;
  int64_t seekLimit_ = -1;  // -1: no limit
  bool failedReadDelivers_ = true;
  std::vector<uint32_t> chunks_;
  size_t chunkIndex_ = 0;
  uint32_t overReport_ = 0;
  bool logCalls_ = true;
};

}  // namespace jwt

#endif  // JWTOOLKIT_MEMORY_FILE_H
