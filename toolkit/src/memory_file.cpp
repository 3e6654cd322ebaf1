/*
 * Plays a host's file out of a byte vector through two static callbacks that the constructor
 * installs in the HostFile member. Each callback recovers its object from the HostFile pointer,
 * asks the fault state whether this call fails, updates the shared position and logs the call. The
 * setters only arm state that later calls use up.
 */
#include "jwtoolkit/memory_file.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace jwt {

// FromHost converts the HostFile* back; that is only sound while the HostFile
// is the first member of a standard-layout class.
static_assert(std::is_standard_layout_v<MemoryFile>);

MemoryFile::MemoryFile(std::vector<uint8_t> bytes) : file_{}, bytes_(std::move(bytes)) {
  file_.read = &MemoryFile::Read;
  file_.seek = &MemoryFile::Seek;
}

MemoryFile* MemoryFile::FromHost(HostFile* file) { return reinterpret_cast<MemoryFile*>(file); }

// Position, log and faults stay as they were, so reading new contents from the start needs a seek
// first.
void MemoryFile::SetBytes(std::vector<uint8_t> bytes) { bytes_ = std::move(bytes); }

size_t MemoryFile::readCount() const {
  return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [](const FileCall& c) {
    return c.kind == FileCallKind::kRead;
  }));
}

size_t MemoryFile::seekCount() const { return calls_.size() - readCount(); }

void MemoryFile::FailNthRead(size_t n, FaultMode mode) {
  // Zero is taken as 1 because a counter of 0 means that no fault is armed.
  readFaultIn_ = n == 0 ? 1 : n;
  readFaultSticky_ = mode == FaultMode::kFromThenOn;
}

void MemoryFile::FailNthSeek(size_t n, FaultMode mode) {
  seekFaultIn_ = n == 0 ? 1 : n;
  seekFaultSticky_ = mode == FaultMode::kFromThenOn;
}

void MemoryFile::FailSeeksAtOrBeyond(int64_t position) { seekLimit_ = position; }

// Contents, position, call log and the delivered total are kept.
void MemoryFile::ClearFaults() {
  readFaultIn_ = 0;
  readFaultSticky_ = false;
  readsFailing_ = false;
  seekFaultIn_ = 0;
  seekFaultSticky_ = false;
  seeksFailing_ = false;
  seekLimit_ = -1;
  failedReadDelivers_ = true;
  chunks_.clear();
  chunkIndex_ = 0;
  overReport_ = 0;
}

// The counter drops once per call: after FailNthRead(3) it goes 2, 1, 0, and the third read fails.
// At 0 it is disarmed, so only the sticky flag makes later reads fail.
bool MemoryFile::ReadFails() {
  if (readsFailing_) return true;
  if (readFaultIn_ == 0) return false;
  if (--readFaultIn_ != 0) return false;
  readsFailing_ = readFaultSticky_;
  return true;
}

// The countdown comes before the target checks, so a seek that fails for its negative target still
// uses up one count.
bool MemoryFile::SeekFails(int64_t target) {
  bool fails = seeksFailing_;
  if (!fails && seekFaultIn_ != 0 && --seekFaultIn_ == 0) {
    seeksFailing_ = seekFaultSticky_;
    fails = true;
  }
  return fails || target < 0 || (seekLimit_ >= 0 && target >= seekLimit_);
}

int32_t JW_CALL MemoryFile::Read(HostFile* file, void* buffer, uint32_t size, uint32_t* count) {
  MemoryFile& self = *FromHost(file);
  FileCall call;
  call.kind = FileCallKind::kRead;
  call.offset = self.position_;
  call.size = size;

  uint32_t limit = size;
  if (!self.chunks_.empty()) {
    uint32_t chunk = self.chunks_[self.chunkIndex_ % self.chunks_.size()];
    // Advances for failed reads too, since the fault is checked afterwards.
    ++self.chunkIndex_;
    if (chunk != 0) limit = std::min(limit, chunk);
  }
  const bool fails = self.ReadFails();
  uint32_t delivered = 0;
  if (!fails || self.failedReadDelivers_) {
    // The position may lie past the end: 10 bytes at position 1000 give -990, raised to 0.
    const int64_t available =
        std::max<int64_t>(0, static_cast<int64_t>(self.bytes_.size()) - self.position_);
    delivered = static_cast<uint32_t>(std::min<int64_t>(limit, available));
    if (delivered > 0) {
      std::memcpy(buffer, self.bytes_.data() + self.position_, delivered);
    }
    self.position_ += delivered;
    self.bytesDelivered_ += delivered;
  }
  uint32_t reported = delivered;
  // The sum ignores how much was delivered, so it exceeds the size even at the end of the file.
  if (!fails && self.overReport_ != 0) reported = size + self.overReport_;
  *count = reported;
  call.count = reported;
  call.status = fails ? 1 : 0;
  if (self.logCalls_) self.calls_.push_back(call);
  return call.status;
}

int32_t JW_CALL MemoryFile::Seek(HostFile* file, uint32_t origin, int32_t offset) {
  MemoryFile& self = *FromHost(file);
  // Origins other than 1 and 2 keep this absolute target. The 64-bit type lets the sums below pass
  // the 32-bit range.
  int64_t target = offset;
  if (origin == 1) target = self.position_ + offset;
  if (origin == 2) target = static_cast<int64_t>(self.bytes_.size()) + offset;
  FileCall call;
  call.kind = FileCallKind::kSeek;
  call.origin = origin;
  call.offset = offset;
  call.status = self.SeekFails(target) ? 1 : 0;
  if (call.status == 0) self.position_ = target;
  if (self.logCalls_) self.calls_.push_back(call);
  return call.status;
}

}  // namespace jwt
