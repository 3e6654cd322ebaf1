// The trace host: drives the filter through its EntryPoints, registers all twelve
// output routines the filter calls, and records every call as one line of
// text. The trace is the golden output of end-to-end tests.
//
// Line formats (decimal; arguments as signed 32-bit values, except OutChar
// and OutFont, printed 0..65535 from their low 16 bits, and OutCharHeight,
// printed as a signed 16-bit value):
//   OutChar <c>
//   OutSpecialChar <n>
//   OutCharHeight <h>
//   OutTabStop <tabType> <tabChar> <tabLeader> <tabPosition>
//   OutBreak <kind> <zero>
//   OutSectionStart <zero1> <zero2> <zero3>
//   OutFont <n>
//   OutParaSpacing <mode> <lineSpacing> <spaceBefore> <spaceAfter>
//   OutFontTableStart
//   OutFontEntry <number> <kind> "<name>"
//   OutFontTableEnd
//   OutProperty <selector> <value1> <value2> <value3>
// In a name, bytes 0x20..0x7E other than '"' and '\' stand as themselves and
// every other byte as \xNN (lowercase hex).
//
// When one of the stream entry points returns, the host writes
//   > VwStreamOpen <result>     (likewise VwStreamSection, VwStreamRead,
//                                VwStreamTell, VwStreamSeek)
// so the output calls an entry point makes come before its line. The other
// entry points (alloc, local up and down, registration, set user, get and set
// data, free) write no line.
//
// Lines beginning with "! " are the host's own complaints: an output call
// whose second host word is not the one set with VwSetUser, a call that
// arrives outside any entry point, or a cap that was reached.
#ifndef JWHOST_TRACE_H
#define JWHOST_TRACE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jwfilter.h"
#include "jwhost/entry_points.h"

namespace jwhost {

// The second host word every routine checks.
inline constexpr uintptr_t kTraceWord2 = 0x4A575452;  // "JWTR"

enum class RegisterMode {
  kSetSoRtn,     // VwSetSoRtn once per routine (the normal way)
  kDirectSlots,  // write the routines straight into the slots, at the offset that
                 // VwGetInfo item 2 reports, in the slot order of the ids
  kNone,         // register nothing (every slot keeps the no-op routine)
};

struct TraceOptions {
  RegisterMode registerMode = RegisterMode::kSetSoRtn;
  // Break policy k: answer 0 to the first k-1 breaks of every VwStreamRead
  // call and 1 to the k-th. k = 1 (the default) answers 1 to every break.
  // Run calls VwStreamRead again until a break of kind 2 has been answered.
  int breakEvery = 1;
  // When set, answers every break instead of the policy: kind, second
  // argument, and the number of the break within the current call (from 1).
  std::function<int32_t(uint32_t kind, uint32_t second, int breakInCall)> breakAnswer;
  // Caps, so that no test runs without end: once more lines than maxLines
  // have been recorded, or maxReadCalls read calls made, the host writes one
  // line "! cap reached", records nothing more, answers 1 to every break and
  // Run stops reading. onCap (when set) is called once at that moment, e.g.
  // to make the file fail (MemoryFile::FailAllReadsFromNow).
  size_t maxLines = 1000000;
  size_t maxReadCalls = 100000;
  std::function<void()> onCap;
  // Pass a FileInfoRecord to VwStreamOpen (its bytes: fileInfo()).
  bool passFileInfo = true;
  // The second host word given to VwSetUser (the first is the host itself).
  uintptr_t word2 = kTraceWord2;
};

class TraceHost {
 public:
  explicit TraceHost(EntryPoints api, TraceOptions options = {});
  ~TraceHost();  // releases a LocalRecord and a ProcRecord still held
  TraceHost(const TraceHost&) = delete;
  TraceHost& operator=(const TraceHost&) = delete;

  // The whole sequence: Alloc, LocalUp, Register, SetUser, Open, Section when
  // the open succeeded, ReadAll when the section succeeded, LocalDown, Free.
  // Returns text() of the lines recorded by this run (lines are cleared first).
  std::string Run(HostFile* file);
  std::string Run(HostFile* file, const TraceOptions& options);

  // --- finer steps ---
  void SetOptions(TraceOptions options) { options_ = std::move(options); }
  const TraceOptions& options() const { return options_; }
  // Alloc, LocalUp, Register and SetUser: a record ready for Open. False,
  // with a "! ..." line, when VwAllocProc or VwLocalUp gave null.
  bool Prepare(HostFile* file);
  ProcRecord* Alloc();                   // VwAllocProc (frees one still held first)
  LocalRecord* LocalUp(HostFile* file);  // VwLocalUp
  void Register();                       // per options().registerMode
  void SetUser();                        // VwSetUser(this, options().word2)
  int16_t Open();                        // "> VwStreamOpen r"
  int16_t Section();                     // "> VwStreamSection r"
  int16_t ReadCall();                    // one VwStreamRead; "> VwStreamRead r"
  // Read calls until a break of kind 2 has been answered or a cap is reached;
  // true when it ended at the end of the text.
  bool ReadAll();
  int16_t Tell();  // "> VwStreamTell r"
  std::array<uint8_t, kSaveAreaSize> GetData();
  void SetData(const std::array<uint8_t, kSaveAreaSize>& data);
  int16_t Seek();         // "> VwStreamSeek r"
  HostFile* LocalDown();  // VwLocalDown; returns the HostFile it handed back
  void Free();            // VwFreeProc

  // --- what was recorded ---
  const std::vector<std::string>& lines() const { return lines_; }
  void ClearLines() { lines_.clear(); }
  std::string text() const;     // lines joined by '\n', with a final '\n'
  void Note(std::string line);  // appends a line of the test's own
  bool capped() const { return capped_; }
  size_t readCalls() const { return readCalls_; }
  // A break of kind 2 was answered during the last ReadCall.
  bool endOfText() const { return endOfText_; }
  // Bytes of the FileInfoRecord after the last Open (zero before).
  const std::array<uint8_t, 64>& fileInfo() const { return fileInfo_; }

  ProcRecord* proc() const { return proc_; }
  LocalRecord* local() const { return local_; }
  const EntryPoints& api() const { return api_; }

  // The slot (1..114) that holds an output routine id in the ProcRecord, 0
  // for an id outside 1..114.
  static int OutputSlotOfId(int id);
  // Output calls whose first host word named no live TraceHost (they cannot
  // be recorded anywhere); counted over the whole program.
  static size_t StrayCalls();

  // Used by the routines: records a line unless capped.
  void Record(std::string line);
  int32_t AnswerBreak(uint32_t kind, uint32_t second);
  bool CheckWord2(uintptr_t word2, const char* routine);
  bool recording() const { return !capped_; }
  // In a routine's handler: keeps the exception and ends the read as a cap
  // does. The stream entry points above throw it once the filter returned.
  void KeepFailure() noexcept;

 private:
  void Cap();
  void EntryLine(const char* name, int16_t result);
  void RethrowFailure() const;

  EntryPoints api_;
  TraceOptions options_;
  ProcRecord* proc_ = nullptr;
  LocalRecord* local_ = nullptr;
  std::vector<std::string> lines_;
  std::array<uint8_t, 64> fileInfo_{};
  bool capped_ = false;
  size_t readCalls_ = 0;
  int breaksInCall_ = 0;
  bool endOfText_ = false;
  std::exception_ptr failure_;  // what a routine threw
};

// The name of a font as the trace prints it (without the quotes).
std::string EscapeName(const char* name);
// Lines joined by '\n' with a final '\n' (empty for no lines).
std::string JoinLines(const std::vector<std::string>& lines);
// Text split at '\n' (a final '\n' gives no empty last line).
std::vector<std::string> SplitLines(std::string_view text);
// "" when the two traces are equal; otherwise a readable report: the first
// differing line with a few lines of context on both sides, and the counts.
std::string TraceDiff(std::string_view expected, std::string_view actual);
std::string TraceDiff(const std::vector<std::string>& expected, std::string_view actual);

}  // namespace jwhost

#endif  // JWHOST_TRACE_H
