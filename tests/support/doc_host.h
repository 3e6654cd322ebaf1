// A document opened through the linked filter with a trace host and a memory
// file, for tests that drive the entry points step by step and look into the
// record by field name.
#ifndef JW_TESTS_SUPPORT_DOC_HOST_H
#define JW_TESTS_SUPPORT_DOC_HOST_H

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/trace.h"
#include "filter/proc_record.h"
#include "jwfilter.h"
#include "jwhost/entry_points.h"
#include "jwtoolkit/memory_file.h"
#include "jwwriter/document.h"

namespace jwtest {

using SaveBytes = std::array<uint8_t, kSaveAreaSize>;

// A record allocated, its file object and routines registered; Open, Section
// and the reads are the test's to call.
class DocHost {
 public:
  explicit DocHost(std::vector<uint8_t> bytes, jwhost::TraceOptions options = {})
      : file_(std::move(bytes)), host_(jwhost::LinkedEntryPoints(), std::move(options)) {
    host_.Prepare(file_.host());
  }

  int16_t Open() { return host_.Open(); }
  int16_t Section() { return host_.Section(); }
  // Open and section start, both expected to succeed; the lines are cleared.
  bool Start() {
    const bool ok = Open() == 0 && Section() == 0;
    host_.ClearLines();
    return ok;
  }
  int16_t Read() { return host_.ReadCall(); }
  // Reads to the end of the text and returns the lines of those reads.
  std::string ReadToEnd() {
    host_.ClearLines();
    host_.ReadAll();
    return host_.text();
  }
  SaveBytes Save() {
    host_.Tell();
    return host_.GetData();
  }
  int16_t Restore(const SaveBytes& saved) {
    host_.SetData(saved);
    return host_.Seek();
  }

  ProcRecord* proc() const { return host_.proc(); }
  jw::SaveArea& save() const { return proc()->save; }
  jwt::MemoryFile& file() { return file_; }
  jwhost::TraceHost& host() { return host_; }
  std::string text() const { return host_.text(); }
  void ClearLines() { host_.ClearLines(); }

 private:
  jwt::MemoryFile file_;  // must outlive the host, which frees the records
  jwhost::TraceHost host_;
};

// Little-endian fields of a save area by byte offset.
inline int16_t SavedInt16(const SaveBytes& s, size_t at) {
  int16_t v;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}
inline int32_t SavedInt32(const SaveBytes& s, size_t at) {
  int32_t v;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}
inline void SetSavedInt32(SaveBytes& s, size_t at, int32_t v) {
  std::memcpy(s.data() + at, &v, sizeof v);
}

// Offsets in the save area that hosts may rely on.
inline constexpr size_t kSavedTextOffset = 24;  // textMark.offset
inline constexpr size_t kSavedCodeMark = 28;
inline constexpr size_t kSavedCodeOffset = 52;  // codeMark.offset
inline constexpr size_t kSavedTextBlockIndex = 56;
inline constexpr size_t kSavedCharsToCode = 60;

// A version 2 document with no fonts but one, no default tab stops, and
// ruler 1 only; tests add rulers and content.
inline jwt::DocumentSpec PlainSpec(uint8_t version = 2) {
  jwt::DocumentSpec spec;
  spec.header.version = version;
  spec.info.words = {0, 0, 0, 0, 0, 0, 0};
  if (version != 0) spec.fontTable.fonts = {jwt::FontSpec(0, "F")};
  return spec;
}

// The lines that the start of a read call reports in the initial state
// (height 24, font 0, no attributes) with the default paragraph format.
inline std::string DefaultCallHead() {
  return "OutCharHeight 24\n"
         "OutFont 0\n"
         "OutProperty 13 0 0 0\n"
         "OutProperty 12 1 0 0\n"
         "OutParaSpacing 2 240 0 0\n"
         "OutProperty 21 0 0 0\n"
         "OutProperty 23 0 0 0\n";
}

}  // namespace jwtest

#endif  // JW_TESTS_SUPPORT_DOC_HOST_H
