// Proves: every file reads without crash or hang, alike for any read size and after any restore.
//
// In detail: any file opens, starts its section and reads to its end; a second reading through a
// file that delivers another number of bytes per read gives the same output call for call; and a
// position saved at any read boundary, restored into the same or a fresh record, reads on exactly
// as the first reading did from there.
//
// Input layout:
//   byte 0   bits 0..2: break policy (fuzz_host.h); bits 3..5: host read
//            size (512, 1, 7, 100, 511, 3, 256, 64); bit 6: restore into a
//            fresh record; bit 7: also restore a damaged copy of a position
//   byte 1   policy parameter (the answer pattern, the stop interval)
//   byte 2   which saved positions are restored (three picks)
//   byte 3   bits 0..2: output cap, 256 << n calls; bits 3..7: read calls,
//            16 + 8 * n
//   byte 4   bits 0..7: the byte that damages a restored position (with bit 7
//            of byte 0); bits 5..7 also pick the read size of the second
//            reading, which must give the same output
//   the rest the document
//
// Bounds on the work. The host counts output calls; once the cap is reached
// its file fails every further read and every break is answered 1, so no
// further block can be loaded and the call ends within the block being read.
// A block's decoded length bounds what it can yield, so inputs in which any
// block header declares more than kMaxBlockLength decoded bytes are skipped:
// a run of two billion control bytes produces no output call and would only
// turn into a false timeout. Such bombs are the hostile tests' business.
//
// What the comparison leaves out, because a saved position does not hold it
// by design: the format code read last (a text byte 5 right at the start of
// a paragraph is judged by it), which the harness carries over from the save
// itself; and ruler 0 against the default paragraph format (appliedRuler 0
// stands for both), so for a position saved with ruler 0 the harness carries
// the paragraph format over as well. A document whose block list positions
// lie outside the stream directory reads its list entries from wherever the
// directory stream last stood, which no saved position records either; for
// such documents the restores run but their output is not compared.
#include <cstring>
#include <memory>

#include "filter/proc_record.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_target.h"

namespace {

using jwfuzz::Check;
using jwfuzz::Recorder;

constexpr uint32_t kChunkSizes[8] = {512, 1, 7, 100, 511, 3, 256, 64};
constexpr int32_t kMaxBlockLength = 4096;
constexpr size_t kOptionBytes = 5;

struct Options {
  jwfuzz::BreakPolicy policy;
  uint32_t pattern;
  uint32_t chunk;
  bool freshRecord;
  bool damaged;
  uint8_t picks;
  size_t cap;
  int maxCalls;
  uint8_t damage;
};

// Points a recorder at its file and gives it the input's break answers and cap.
void Attach(Recorder& r, jwfuzz::FuzzFile& file, const Options& o) {
  r.file = &file;
  r.policy = o.policy;
  r.pattern = o.pattern;
  r.cap = o.cap;
}

// Everything a restore needs to continue the first reading from one point.
struct SavePoint {
  uint8_t area[kSaveAreaSize];
  size_t logIndex;  // log entries before this point
  uint64_t breaks;  // breaks answered before this point
  int endsReadOn;
  int callsDone;  // VwStreamRead calls made before this point
  jw::FormatCode code;
  jw::ParagraphFormat format;
  int16_t rulerIndex;
};

bool ListsInsideDirectory(const ProcRecord* proc) {
  const int64_t length = proc->infoMark.blockLength;
  auto inside = [length](int16_t pos, int16_t count) {
    if (count <= 0) return true;
    return pos >= 0 && int64_t{pos} + int64_t{count - 1} * 10 < length;
  };
  return inside(proc->textListPos, proc->textBlockCount) &&
         inside(proc->codeListPos, proc->codeBlockCount);
}

// A record with the host's routines registered, on `file`.
struct Session {
  ProcRecord* proc = nullptr;
  LocalRecord* local = nullptr;

  Session(jwfuzz::FuzzFile& file, Recorder& recorder) {
    proc = VwAllocProc();
    Check(proc != nullptr, "VwAllocProc failed");
    VwLocalUp(&file.host, &local, proc);
    Check(local != nullptr, "VwLocalUp failed");
    RegisterLog(proc, &recorder);
  }
  ~Session() {
    HostFile* back = nullptr;
    VwLocalDown(local, &back);
    VwFreeProc(proc);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Open and section start; true when both succeed.
  bool Start() {
    uint8_t info[64] = {};
    if (VwStreamOpen(local, 0, 0, info, proc) != 0) return false;
    Check(std::strcmp(reinterpret_cast<const char*>(info + kFileInfoNameOffset), "JustWrite 1.0") ==
              0,
          "the open reported another format name");
    return VwStreamSection(nullptr, proc) == 0;
  }
};

bool EndAnswered(const Recorder& r) {
  return r.lastBreak == kBreakEndOfText && (r.lastAnswer & 0xFFFF) == 1;
}

// Reads with `calls` VwStreamRead calls at most, stopping once the end of the
// text is answered with 1 or the cap is reached. With `saves`, the position
// is saved before the first call and after every call.
int ReadCalls(Session& s, Recorder& r, int calls, std::vector<SavePoint>* saves) {
  int done = 0;
  auto save = [&] {
    if (saves == nullptr || r.capped) return;
    SavePoint p{};
    VwStreamTell(nullptr, s.proc);
    VwGetData(p.area, s.proc);
    p.logIndex = r.log.size();
    p.breaks = r.breaks;
    p.endsReadOn = r.endsReadOn;
    p.callsDone = done;
    p.code = s.proc->code;
    p.format = s.proc->paraFormat;
    p.rulerIndex = s.proc->save.rulerIndex;
    saves->push_back(p);
  };
  save();
  while (done < calls) {
    r.stopSaved = false;
    Check(VwStreamRead(s.local, s.proc) == 0, "VwStreamRead returned other than 0");
    ++done;
    save();
    // A position saved during the break that ends the call is the one saved
    // after the call has returned.
    if (saves != nullptr && !r.capped) {
      Check(r.stopSaved, "VwStreamRead returned without a break answered 1");
      Check(std::memcmp(r.atStop, saves->back().area, kSaveAreaSize) == 0,
            "the position saved during the last break differs from the one after the call");
    }
    if (EndAnswered(r) || r.capped) break;
  }
  return done;
}

void Restore(const uint8_t* doc, size_t size, const Options& o, const Recorder& first,
             int firstCalls, const SavePoint& p, bool sameRecord, Session* firstSession,
             bool compare) {
  jwfuzz::FuzzFile file(doc, size, o.chunk);
  Recorder r;
  Attach(r, file, o);
  const size_t remaining = first.log.size() - p.logIndex;
  r.cap = remaining + 1;  // one more than needed: extra output shows as a mismatch

  Session* s = firstSession;
  std::unique_ptr<Session> fresh;
  if (!sameRecord) {
    Recorder silent;  // no cap, no failing reads: its log is not looked at
    silent.cap = SIZE_MAX;
    fresh = std::make_unique<Session>(file, silent);
    Check(fresh->Start(), "a document that opened once did not open again");
    s = fresh.get();
    RegisterLog(s->proc, &r);
  } else {
    // The same record goes on with a new file object (and a new LocalRecord
    // carrying it); VwLocalUp resets the routines, so they are registered
    // again.
    HostFile* back = nullptr;
    VwLocalDown(s->local, &back);
    VwLocalUp(&file.host, &s->local, s->proc);
    Check(s->local != nullptr, "VwLocalUp failed");
    RegisterLog(s->proc, &r);
  }
  r.breaks = p.breaks;
  r.endsReadOn = p.endsReadOn;
  VwSetData(p.area, s->proc);
  s->proc->code = p.code;
  Check(VwStreamSeek(s->local, s->proc) == 0, "VwStreamSeek refused a saved position");
  if (p.rulerIndex == 0) s->proc->paraFormat = p.format;
  ReadCalls(*s, r, firstCalls - p.callsDone, nullptr);
  if (!compare) return;
  const size_t n = first.capped ? remaining : r.log.size();
  Check(first.capped ? r.log.size() >= remaining : r.log.size() == remaining,
        "the reading after a restore has another length");
  for (size_t i = 0; i < n; ++i) {
    Check(r.log[i] == first.log[p.logIndex + i], "the reading after a restore differs");
  }
}

// The host's read size must not matter: the same document read through a
// file that delivers another number of bytes per read gives the same
// statuses and, up to the cap, the same output call for call.
void ReadWithOtherReadSize(const uint8_t* doc, size_t size, const Options& o, unsigned step,
                           bool started, const Recorder& first) {
  uint32_t chunk = o.chunk;
  for (unsigned i = 0; chunk == o.chunk; ++i) chunk = kChunkSizes[(step + i) % 8];
  jwfuzz::FuzzFile file(doc, size, chunk);
  Recorder r;
  Attach(r, file, o);
  Session s(file, r);
  Check(s.Start() == started, "another read size gives another status of the open or section");
  if (started) ReadCalls(s, r, o.maxCalls, nullptr);
  Check(r.log == first.log, "another read size gives other output");
}

void RestoreDamaged(const uint8_t* doc, size_t size, const Options& o, const SavePoint& p) {
  jwfuzz::FuzzFile file(doc, size, o.chunk);
  Recorder r;
  Attach(r, file, o);
  Session s(file, r);
  if (!s.Start()) return;
  uint8_t area[kSaveAreaSize];
  std::memcpy(area, p.area, sizeof area);
  // One byte of the area is replaced by another value at a place chosen by
  // the damage byte; the marks' lengths stay within the bound the harness
  // keeps for every block.
  area[o.damage % kSaveAreaSize] ^= static_cast<uint8_t>(o.pattern | 1);
  jw::SaveArea check;
  std::memcpy(&check, area, sizeof check);
  for (const jw::StreamMark* m : {&check.textMark, &check.codeMark}) {
    if (m->blockLength > kMaxBlockLength || m->remaining > kMaxBlockLength) return;
  }
  VwSetData(area, s.proc);
  const int16_t status = VwStreamSeek(s.local, s.proc);
  Check(status == 0 || status == -1, "VwStreamSeek gave a status other than 0 or -1");
  if (status == 0) ReadCalls(s, r, o.maxCalls, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kOptionBytes) return 0;
  Options o{};
  o.policy = static_cast<jwfuzz::BreakPolicy>((data[0] & 7) % jwfuzz::kPolicyCount);
  o.chunk = kChunkSizes[(data[0] >> 3) & 7];
  o.freshRecord = (data[0] & 0x40) != 0;
  o.damaged = (data[0] & 0x80) != 0;
  o.pattern = data[1];
  o.picks = data[2];
  o.cap = size_t{256} << (data[3] & 7);
  o.maxCalls = 16 + 8 * (data[3] >> 3);
  o.damage = data[4];
  const uint8_t* doc = data + kOptionBytes;
  const size_t docSize = size - kOptionBytes;
  if (jwfuzz::HasBlockBomb(doc, docSize, kMaxBlockLength)) return -1;

  jwfuzz::FuzzFile file(doc, docSize, o.chunk);
  Recorder first;
  Attach(first, file, o);
  Session s(file, first);
  first.proc = s.proc;
  const bool started = s.Start();
  std::vector<SavePoint> saves;
  const int calls = started ? ReadCalls(s, first, o.maxCalls, &saves) : 0;
  ReadWithOtherReadSize(doc, docSize, o, (data[4] >> 5) + 1, started, first);
  if (!started || saves.empty()) return 0;
  const bool comparable = ListsInsideDirectory(s.proc);
  // Three picks among the saved positions; a pick of the same point twice
  // restores it twice.
  for (int k = 0; k < 3; ++k) {
    const size_t pick = ((o.picks >> (2 * k)) * 37u + k) % saves.size();
    const bool sameRecord = !o.freshRecord && !first.capped && k == 0;
    Restore(doc, docSize, o, first, calls, saves[pick], sameRecord, &s, comparable);
  }
  if (o.damaged) RestoreDamaged(doc, docSize, o, saves[o.picks % saves.size()]);
  return 0;
}
