/*
 * Drives a document filter through its table of entry points and writes down, as lines of text,
 * the calls it makes back and the results of its stream calls. The host gives the filter its own
 * address as a user word; a routine turns that word back into a host, checks the second word and
 * records a line. Run() makes the records, registers the routines, opens, reads to the end of text
 * or the cap, and takes everything down. What a routine throws is kept and thrown again after the
 * entry point returns. The last functions join, split and compare traces.
 */
#include "core/trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

namespace jwhost {

namespace {

// Every TraceHost alive, so that a routine can check that its first host word
// really names one before it uses it. The converter traces documents in
// several threads at once, so the list is guarded. The lock is taken only when
// a host is made or destroyed and for calls whose first word is not the host
// calling the filter on this thread: the filter calls the routines of a
// record from within the entry point the host called, so the usual call is
// answered without it. A blocking lock, not a spin: spinning threads can keep
// the holder from ever releasing it under ThreadSanitizer, whose own lock on
// the flag is not fair. std::mutex is missing where MinGW is built with win32
// threads, so Windows takes the system's slim lock.
#if defined(_WIN32)
class ListLock {
 public:
  // Neither this lock nor std::mutex is recursive: code holding it must not call HostOf() or make
  // or destroy a host.
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using ListLock = std::mutex;
#endif

struct LiveHostList {
  // Guards every use of the vector below. The pointers are not owned: a host adds itself when
  // constructed and removes itself when destroyed.
  ListLock lock;
  std::vector<TraceHost*> hosts;
};

LiveHostList& LiveHosts() {
  // Made by the first host's constructor at the latest, so the list is destroyed after any host
  // with static lifetime.
  static LiveHostList list;
  return list;
}

// Calls whose first word named no live host. Atomic because filters may run on several threads.
std::atomic<size_t> g_strayCalls{0};

// The host inside one of its entry point calls on this thread.
thread_local TraceHost* t_calling = nullptr;

// Compares addresses as numbers and never follows word1 itself, so a garbage word is only counted
// as stray. The lock covers the search alone: a host must outlive the filter calls that name it.
TraceHost* HostOf(uintptr_t word1) {
  if (t_calling != nullptr && reinterpret_cast<uintptr_t>(t_calling) == word1) return t_calling;
  LiveHostList& live = LiveHosts();
  live.lock.lock();
  TraceHost* found = nullptr;
  for (TraceHost* h : live.hosts) {
    if (reinterpret_cast<uintptr_t>(h) == word1) found = h;
  }
  live.lock.unlock();
  if (found == nullptr) ++g_strayCalls;
  return found;
}

// Marks a host as the one calling the filter for the length of an entry
// point call (calls nest when a routine drives another host).
class Calling {
 public:
  // Keeping the previous host lets calls nest: when host A's routine drives host B, A is current
  // again once B's call ends.
  explicit Calling(TraceHost* host) : previous_(t_calling) { t_calling = host; }
  ~Calling() { t_calling = previous_; }
  Calling(const Calling&) = delete;
  Calling& operator=(const Calling&) = delete;

 private:
  TraceHost* previous_;
};

// Finds the recorder and checks the second word; null when nothing is to be
// recorded.
TraceHost* Recorder(uintptr_t word1, uintptr_t word2, const char* routine) {
  TraceHost* h = HostOf(word1);
  if (h == nullptr || !h->recording()) return nullptr;
  // The result is not used: a wrong second word adds a "!" line, and the routine's own line still
  // follows it.
  h->CheckWord2(word2, routine);
  return h;
}

// Shows the word as signed, so 0xFFFFFFFF is written as -1.
std::string S32(uint32_t v) { return std::to_string(static_cast<int32_t>(v)); }

// In a routine's handler. The filter is built without exceptions, so
// nothing may unwind through its frames: every routine is a
// function-try-block that hands what it caught to its host, which throws it
// again once the entry point has returned.
void KeepFailureOf(uintptr_t word1) noexcept {
  if (TraceHost* h = HostOf(word1)) h->KeepFailure();
}

void JW_CALL OutChar(uint32_t ch, uintptr_t w1, uintptr_t w2) try {
  // Only the low 16 bits of the character are recorded: 0x10041 gives 65.
  if (TraceHost* h = Recorder(w1, w2, "OutChar"))
    h->Record("OutChar " + std::to_string(ch & 0xFFFF));
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL OutSpecialChar(uint32_t code, uintptr_t w1, uintptr_t w2) try {
  if (TraceHost* h = Recorder(w1, w2, "OutSpecialChar")) h->Record("OutSpecialChar " + S32(code));
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL OutCharHeight(uint32_t height, uintptr_t w1, uintptr_t w2) try {
  if (TraceHost* h = Recorder(w1, w2, "OutCharHeight")) {
    // The low word is read as a signed 16-bit number, so 0xFFFE is written as -2.
    h->Record("OutCharHeight " + std::to_string(static_cast<int16_t>(height & 0xFFFF)));
  }
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL OutTabStop(const TabStopRecord* stop, uintptr_t w1, uintptr_t w2) try {
  if (TraceHost* h = Recorder(w1, w2, "OutTabStop")) {
    if (stop == nullptr) {
      h->Record("! OutTabStop with a null record");
      return;
    }
    h->Record("OutTabStop " + std::to_string(stop->tabType) + " " + std::to_string(stop->tabChar) +
              " " + std::to_string(stop->tabLeader) + " " + std::to_string(stop->tabPosition));
  }
} catch (...) {
  KeepFailureOf(w1);
}

int32_t JW_CALL OutBreak(uint32_t kind, uint32_t second, uintptr_t w1, uintptr_t w2) try {
  // Uses HostOf() and not Recorder(), because the filter needs an answer even when nothing is
  // being recorded.
  TraceHost* h = HostOf(w1);
  if (h == nullptr) return kBreakAnswerStop;  // nobody to ask: stop reading
  if (h->recording()) {
    h->CheckWord2(w2, "OutBreak");
    h->Record("OutBreak " + S32(kind) + " " + S32(second));
  }
  // Asked in either case, since AnswerBreak() also counts the break and notes the end of text, on
  // which ReadAll() relies.
  return h->AnswerBreak(kind, second);
} catch (...) {
  KeepFailureOf(w1);
  return kBreakAnswerStop;
}

void JW_CALL OutSectionStart(uint32_t zero1, uint32_t zero2, uint32_t zero3, uintptr_t w1,
                             uintptr_t w2) try {
  if (TraceHost* h = Recorder(w1, w2, "OutSectionStart")) {
    h->Record("OutSectionStart " + S32(zero1) + " " + S32(zero2) + " " + S32(zero3));
  }
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL OutFont(uint32_t font, uintptr_t w1, uintptr_t w2) try {
  if (TraceHost* h = Recorder(w1, w2, "OutFont"))
    h->Record("OutFont " + std::to_string(font & 0xFFFF));
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL OutParaSpacing(uint32_t mode, uint32_t lineSpacing, uint32_t spaceBefore,
                            uint32_t spaceAfter, uintptr_t w1, uintptr_t w2) try {
  if (TraceHost* h = Recorder(w1, w2, "OutParaSpacing")) {
    h->Record("OutParaSpacing " + S32(mode) + " " + S32(lineSpacing) + " " + S32(spaceBefore) +
              " " + S32(spaceAfter));
  }
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL OutFontTableStart(uintptr_t w1, uintptr_t w2) try {
  if (TraceHost* h = Recorder(w1, w2, "OutFontTableStart")) h->Record("OutFontTableStart");
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL OutFontEntry(uint32_t number, uint32_t kind, const char* name, uintptr_t w1,
                          uintptr_t w2) try {
  if (TraceHost* h = Recorder(w1, w2, "OutFontEntry")) {
    // Escaping keeps quotes and line breaks in a name from breaking the one-line form of the
    // record.
    h->Record("OutFontEntry " + S32(number) + " " + S32(kind) + " \"" + EscapeName(name) + "\"");
  }
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL OutFontTableEnd(uintptr_t w1, uintptr_t w2) try {
  if (TraceHost* h = Recorder(w1, w2, "OutFontTableEnd")) h->Record("OutFontTableEnd");
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL OutProperty(uint32_t selector, uint32_t value1, uint32_t value2, uint32_t value3,
                         uintptr_t w1, uintptr_t w2) try {
  if (TraceHost* h = Recorder(w1, w2, "OutProperty")) {
    h->Record("OutProperty " + S32(selector) + " " + S32(value1) + " " + S32(value2) + " " +
              S32(value3));
  }
} catch (...) {
  KeepFailureOf(w1);
}

struct Routine {
  int id;
  void* fn;
};

// Callers name Fn explicitly, so a routine whose signature differs from the declared type fails to
// compile before the cast erases its type.
template <typename Fn>
void* Address(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

// Both ways of registering walk this list. A routine added here also needs a slot in
// OutputSlotOfId().
std::vector<Routine> Routines() {
  return {
      {kOutChar, Address<OutCharFn>(&OutChar)},
      {kOutSpecialChar, Address<OutSpecialCharFn>(&OutSpecialChar)},
      {kOutCharHeight, Address<OutCharHeightFn>(&OutCharHeight)},
      {kOutTabStop, Address<OutTabStopFn>(&OutTabStop)},
      {kOutBreak, Address<OutBreakFn>(&OutBreak)},
      {kOutSectionStart, Address<OutSectionStartFn>(&OutSectionStart)},
      {kOutFont, Address<OutFontFn>(&OutFont)},
      {kOutParaSpacing, Address<OutParaSpacingFn>(&OutParaSpacing)},
      {kOutFontTableStart, Address<OutFontTableStartFn>(&OutFontTableStart)},
      {kOutFontEntry, Address<OutFontEntryFn>(&OutFontEntry)},
      {kOutFontTableEnd, Address<OutFontTableEndFn>(&OutFontTableEnd)},
      {kOutProperty, Address<OutPropertyFn>(&OutProperty)},
  };
}

}  // namespace

// --- TraceHost ----------------------------------------------------------------

TraceHost::TraceHost(EntryPoints api, TraceOptions options)
    : api_(api), options_(std::move(options)) {
  LiveHostList& live = LiveHosts();
  live.lock.lock();
  // From here on the address identifies this host to the filter's routines, so the object must
  // stay where it is.
  live.hosts.push_back(this);
  live.lock.unlock();
}

TraceHost::~TraceHost() {
  // The local record goes first, as it was made with the proc record. The host leaves the list
  // last, so a routine called during the teardown can still find it.
  if (local_ != nullptr) LocalDown();
  if (proc_ != nullptr) Free();
  LiveHostList& live = LiveHosts();
  live.lock.lock();
  live.hosts.erase(std::remove(live.hosts.begin(), live.hosts.end(), this), live.hosts.end());
  live.lock.unlock();
}

// Maps ids 1 to 114 one to one onto slots 1 to 114: for example 31 goes to 36, 104 to 41, 109 to
// 32 and 114 to 82. Any other id gives 0, which means no slot.
int TraceHost::OutputSlotOfId(int id) {
  if (id >= 1 && id <= 30) return id;
  if (id >= 31 && id <= 35) return id + 5;
  if (id >= 36 && id <= 75) return id + 6;
  if (id >= 76 && id <= 103) return id + 7;
  if (id == 104) return 41;
  if (id >= 105 && id <= 108) return id + 6;
  if (id >= 109 && id <= 112) return id - 77;
  if (id == 113) return 31;
  if (id == 114) return 82;
  return 0;
}

size_t TraceHost::StrayCalls() { return g_strayCalls.load(); }

void TraceHost::Record(std::string line) {
  if (capped_) return;
  // The cap's own line comes on top of the limit: with maxLines 100, the 101st record is dropped
  // and "! cap reached" takes its place.
  if (lines_.size() >= options_.maxLines) {
    Cap();
    return;
  }
  lines_.push_back(std::move(line));
}

void TraceHost::KeepFailure() noexcept {
  // The first failure is kept; later ones are often only its consequences and do not replace it.
  if (!failure_) failure_ = std::current_exception();
  // Ends the read as a cap does (nothing more recorded, every break answered
  // 1, onCap makes the file fail), without a line, which could throw again.
  if (capped_) return;
  capped_ = true;
  // An exception leaving this noexcept function would end the program, so one thrown by onCap is
  // dropped.
  try {
    if (options_.onCap) options_.onCap();
  } catch (...) {
  }
}

// To be called only after the entry point has returned, when no frame of the filter is left to
// unwind through.
void TraceHost::RethrowFailure() const {
  if (failure_) std::rethrow_exception(failure_);
}

// Skips the cap check, so the reason a preparation failed gets into the trace whatever the limit.
void TraceHost::Note(std::string line) { lines_.push_back(std::move(line)); }

void TraceHost::Cap() {
  if (capped_) return;
  // Set before onCap runs, so a Record() or Cap() made from the callback returns at once.
  capped_ = true;
  lines_.push_back("! cap reached");
  if (options_.onCap) options_.onCap();
}

bool TraceHost::CheckWord2(uintptr_t word2, const char* routine) {
  if (word2 == options_.word2) return true;
  Record(std::string("! ") + routine + " word2 " + std::to_string(word2));
  return false;
}

int32_t TraceHost::AnswerBreak(uint32_t kind, uint32_t second) {
  ++breaksInCall_;
  // Noted before the cap is looked at, so a read that reaches the end of text while capped still
  // counts as finished in ReadAll().
  if (kind == kBreakEndOfText) endOfText_ = true;
  if (capped_) return kBreakAnswerStop;
  if (options_.breakAnswer) return options_.breakAnswer(kind, second, breaksInCall_);
  // With breakEvery 3, the first two breaks of a read call go on and the third stops it. A
  // breakAnswer callback takes precedence over this count.
  return breaksInCall_ >= options_.breakEvery ? kBreakAnswerStop : kBreakAnswerGoOn;
}

void TraceHost::EntryLine(const char* name, int16_t result) {
  Record(std::string("> ") + name + " " + std::to_string(result));
}

std::string TraceHost::text() const { return JoinLines(lines_); }

// The proc record comes first because every later step takes it. On failure, what was already made
// stays for the caller or the destructor to release.
bool TraceHost::Prepare(HostFile* file) {
  if (Alloc() == nullptr) {
    Note("! VwAllocProc failed");
    return false;
  }
  if (LocalUp(file) == nullptr) {
    Note("! VwLocalUp failed");
    return false;
  }
  Register();
  SetUser();
  return true;
}

ProcRecord* TraceHost::Alloc() {
  if (proc_ != nullptr) Free();
  proc_ = api_.allocProc();
  return proc_;
}

LocalRecord* TraceHost::LocalUp(HostFile* file) {
  // Cleared first, so that an entry point which fails without writing the pointer is seen as a
  // failure.
  local_ = nullptr;
  api_.localUp(file, &local_, proc_);
  return local_;
}

void TraceHost::Register() {
  switch (options_.registerMode) {
    case RegisterMode::kSetSoRtn:
      for (const Routine& r : Routines()) api_.setSoRtn(static_cast<uint32_t>(r.id), r.fn, proc_);
      break;
    case RegisterMode::kDirectSlots: {
      uint8_t info[4] = {};
      api_.getInfo(info, kInfoSlotsOffset);
      // The offset of the slot table is a little-endian 16-bit value: bytes 34 12 (hex) give
      // 0x1234.
      const size_t offset = static_cast<size_t>(info[0] | (info[1] << 8));
      auto* base = reinterpret_cast<unsigned char*>(proc_) + offset;
      for (const Routine& r : Routines()) {
        const size_t slot = static_cast<size_t>(OutputSlotOfId(r.id));
        // Slots count from 1, so slot 1 lies at base itself and, with 8-byte pointers, slot 41
        // lies 320 bytes in. Every id in Routines() must have a nonzero slot. Copying bytes makes
        // no demand on alignment.
        std::memcpy(base + (slot - 1) * sizeof(void*), &r.fn, sizeof(void*));
      }
      break;
    }
    case RegisterMode::kNone:
      break;
  }
}

void TraceHost::SetUser() {
  // The first word must be this address exactly, since HostOf() compares it with the live hosts.
  api_.setUser(reinterpret_cast<uintptr_t>(this), options_.word2, proc_);
}

int16_t TraceHost::Open() {
  fileInfo_.fill(0);
  Calling calling(this);
  const int16_t r =
      api_.streamOpen(local_, 0, 0, options_.passFileInfo ? fileInfo_.data() : nullptr, proc_);
  // Comes before the entry line, so a call whose routine threw leaves no result line. The other
  // stream calls keep the same order.
  RethrowFailure();
  EntryLine("VwStreamOpen", r);
  return r;
}

int16_t TraceHost::Section() {
  Calling calling(this);
  const int16_t r = api_.streamSection(nullptr, proc_);
  RethrowFailure();
  EntryLine("VwStreamSection", r);
  return r;
}

int16_t TraceHost::ReadCall() {
  // The break count and end-of-text mark belong to one read call, while readCalls_ adds up over
  // the whole run for the limit in ReadAll().
  breaksInCall_ = 0;
  endOfText_ = false;
  ++readCalls_;
  Calling calling(this);
  const int16_t r = api_.streamRead(local_, proc_);
  RethrowFailure();
  EntryLine("VwStreamRead", r);
  return r;
}

// Returns true only when the end of text was reported. With maxReadCalls 2, two calls without it
// are followed by the cap and false.
bool TraceHost::ReadAll() {
  while (!capped_) {
    if (readCalls_ >= options_.maxReadCalls) {
      Cap();
      break;
    }
    ReadCall();
    if (endOfText_) return true;
  }
  return false;
}

int16_t TraceHost::Tell() {
  Calling calling(this);
  const int16_t r = api_.streamTell(nullptr, proc_);
  RethrowFailure();
  EntryLine("VwStreamTell", r);
  return r;
}

std::array<uint8_t, kSaveAreaSize> TraceHost::GetData() {
  // Zeroed first, so bytes the filter does not write have a known value.
  std::array<uint8_t, kSaveAreaSize> data{};
  api_.getData(data.data(), proc_);
  return data;
}

void TraceHost::SetData(const std::array<uint8_t, kSaveAreaSize>& data) {
  api_.setData(data.data(), proc_);
}

int16_t TraceHost::Seek() {
  Calling calling(this);
  const int16_t r = api_.streamSeek(local_, proc_);
  RethrowFailure();
  EntryLine("VwStreamSeek", r);
  return r;
}

// Gives back the file the filter hands over, or null when there is no local record. Clearing the
// pointer makes a second call do nothing.
HostFile* TraceHost::LocalDown() {
  HostFile* file = nullptr;
  if (local_ != nullptr) api_.localDown(local_, &file);
  local_ = nullptr;
  return file;
}

void TraceHost::Free() {
  if (proc_ != nullptr) api_.freeProc(proc_);
  proc_ = nullptr;
}

std::string TraceHost::Run(HostFile* file, const TraceOptions& options) {
  // The options stay in place for later runs of this host.
  options_ = options;
  return Run(file);
}

std::string TraceHost::Run(HostFile* file) {
  lines_.clear();
  capped_ = false;
  failure_ = nullptr;
  readCalls_ = 0;
  endOfText_ = false;
  // The first step that fails or returns a nonzero result ends the chain, and the teardown below
  // still runs. A rethrown failure leaves past it; the records are then released by the
  // destructor.
  if (Prepare(file) && Open() == 0 && Section() == 0) ReadAll();
  LocalDown();
  Free();
  return text();
}

// --- text helpers -------------------------------------------------------------

std::string EscapeName(const char* name) {
  std::string out;
  if (name == nullptr) return out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    // The backslash is escaped too, so an escape in the trace cannot be mistaken for the name's
    // own text: a"b becomes a\x22b.
    if (*p >= 0x20 && *p <= 0x7E && *p != '"' && *p != '\\') {
      out.push_back(static_cast<char>(*p));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", *p);
      out += buf;
    }
  }
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out.push_back('\n');
  }
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // A final line break adds no empty line: "a\n" gives one line, while "a\n\nb" gives three, the
  // middle one empty. Empty text gives none.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string TraceDiff(std::string_view expected, std::string_view actual) {
  if (expected == actual) return "";
  const std::vector<std::string> e = SplitLines(expected);
  const std::vector<std::string> a = SplitLines(actual);
  size_t first = 0;
  while (first < e.size() && first < a.size() && e[first] == a[first]) ++first;
  std::string out = "traces differ at line " + std::to_string(first + 1) + " (expected " +
                    std::to_string(e.size()) + " lines, actual " + std::to_string(a.size()) + ")\n";
  // Every line matches though the texts do not, as with "a" and "a\n", where only the final line
  // break differs.
  if (first == e.size() && first == a.size()) {
    out += "  (the texts differ only in their line endings)\n";
    return out;
  }
  constexpr size_t kContext = 3;
  constexpr size_t kShown = 6;
  for (size_t i = first > kContext ? first - kContext : 0; i < first; ++i) {
    out += "   " + std::to_string(i + 1) + "\t" + e[i] + "\n";
  }
  for (size_t i = first; i < e.size() && i < first + kShown; ++i) {
    out += " - " + std::to_string(i + 1) + "\t" + e[i] + "\n";
  }
  for (size_t i = first; i < a.size() && i < first + kShown; ++i) {
    out += " + " + std::to_string(i + 1) + "\t" + a[i] + "\n";
  }
  return out;
}

std::string TraceDiff(const std::vector<std::string>& expected, std::string_view actual) {
  return TraceDiff(JoinLines(expected), actual);
}

}  // namespace jwhost
