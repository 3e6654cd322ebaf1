// A record of the host's own, on which the host runs the filter's input
// layer and open and section steps (never its entry points: nothing is
// reported, and the filter's memory layer is not involved). Detection, the
// diagnosis and salvage read documents through it, so that no rule of the
// format is written twice.
//
// Its file reads the source with ReadAt, so that an input error is not taken
// for the end of the file: what ReadAt throws is kept (nothing may unwind
// through the filter's frames), every later read fails, and RethrowFailure
// throws it once the filter's step has returned. The file also notes whether
// a read found the end of the file, that is, whether the filter needed a byte
// that the file does not have.
#ifndef JWHOST_CORE_FORMAT_RECORD_H
#define JWHOST_CORE_FORMAT_RECORD_H

#include <exception>
#include <memory>

#include "filter/proc_record.h"
#include "jwhost/source.h"

namespace jwhost {

class FormatRecord {
 public:
  explicit FormatRecord(ByteSource& source) : proc_(std::make_unique<ProcRecord>()) {
    file_.file.read = &Read;
    file_.file.seek = &Seek;
    file_.source = &source;
    local_.hostFile = &file_.file;
    proc_->local = &local_;
  }
  ProcRecord* proc() { return proc_.get(); }
  // Whether a read found the end since the last call.
  bool TakeEnd() {
    const bool end = file_.atEnd;
    file_.atEnd = false;
    return end;
  }
  void RethrowFailure() const {
    if (file_.failure) std::rethrow_exception(file_.failure);
  }

 private:
  struct File {
    HostFile file{};  // must stay the first member
    ByteSource* source = nullptr;
    int64_t position = 0;
    bool atEnd = false;
    std::exception_ptr failure;
  };
  static int32_t JW_CALL Read(HostFile* file, void* buffer, uint32_t size, uint32_t* count) {
    File* f = reinterpret_cast<File*>(file);
    *count = 0;
    if (!f->failure) {
      try {
        *count = f->source->ReadAt(f->position, buffer, size);
        f->position += *count;
      } catch (...) {
        f->failure = std::current_exception();
      }
    }
    if (*count == 0) f->atEnd = true;
    return f->failure ? 1 : 0;
  }
  // From the start of the file only; negative positions are refused, and
  // positions past the end read as the end, as the source's own file does.
  static int32_t JW_CALL Seek(HostFile* file, uint32_t origin, int32_t offset) {
    File* f = reinterpret_cast<File*>(file);
    if (origin != 0 || offset < 0) return 1;
    f->position = offset;
    return 0;
  }

  File file_;
  LocalRecord local_{};
  std::unique_ptr<ProcRecord> proc_;
};

}  // namespace jwhost

#endif  // JWHOST_CORE_FORMAT_RECORD_H
