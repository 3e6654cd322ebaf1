#include "windows/e2e_runner.h"

#if defined(JW_WINHOST_NO_CASES)

namespace jwwin {

void RunEndToEndCases(HMODULE, Report& report) {
  Faults faults;
  faults.Add("tests/e2e/cases.cpp was not there when this host was configured");
  report.Result("end-to-end cases", faults);
}

}  // namespace jwwin

#else

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/trace.h"
#include "jwfilter.h"
#include "jwhost/entry_points.h"
#include "tests/e2e/cases.h"
#include "windows/win_file.h"

namespace jwwin {
namespace {

struct ModeRow {
  jwhost::RegisterMode mode;
  const char* name;
};
// Both ways a host registers its routines must give the same traces.
constexpr ModeRow kModes[] = {
    {jwhost::RegisterMode::kSetSoRtn, "VwSetSoRtn"},
    {jwhost::RegisterMode::kDirectSlots, "slots at item 2"},
};

void AddDiff(Faults& faults, const std::string& diff) {
  for (const std::string& line : jwhost::SplitLines(diff)) faults.Add(line);
}

jwhost::TraceOptions CaseOptions(const EndToEndCase& c, jwhost::RegisterMode mode) {
  jwhost::TraceOptions options;
  options.registerMode = mode;
  options.breakEvery = c.breakPolicy;
  options.maxLines = 20000;  // a damaged case ends with "! cap reached", never hangs
  return options;
}

// The byte reader seeks before every read, so it never depends on where the
// file pointer stands; and every byte it gets comes through ReadFile.
void CheckFileCalls(Faults& faults, const Win32File& file) {
  faults.Expect(file.reads > 0, "the filter made no read call through the HostFile");
  faults.Expect(file.seeks >= file.reads, std::to_string(file.reads) + " reads but only " +
                                              std::to_string(file.seeks) + " seeks");
}

// One document read step by step, as a viewer with several documents open
// does: opened and started first, then one read call at a time.
class SteppedReader {
 public:
  SteppedReader(const jwhost::EntryPoints& api, const EndToEndCase& c, jwhost::RegisterMode mode)
      : host_(api, CaseOptions(c, mode)) {}
  ~SteppedReader() { CloseWin32File(file_); }  // the host releases its records itself
  SteppedReader(const SteppedReader&) = delete;
  SteppedReader& operator=(const SteppedReader&) = delete;

  bool Start(const std::wstring& path, std::string& error) {
    if (!OpenWin32File(file_, path, error)) return false;
    if (host_.Alloc() == nullptr || host_.LocalUp(&file_.host) == nullptr) {
      error = "VwAllocProc or VwLocalUp failed";
      return false;
    }
    host_.Register();
    host_.SetUser();
    reading_ = host_.Open() == 0 && host_.Section() == 0;
    return true;
  }
  // One read call; false once the text has ended (or a cap was reached).
  bool Step() {
    if (reading_) {
      host_.ReadCall();
      reading_ =
          !host_.endOfText() && !host_.capped() && host_.readCalls() < host_.options().maxReadCalls;
    }
    return reading_;
  }
  std::string Finish() {
    host_.LocalDown();
    host_.Free();
    CloseWin32File(file_);
    return host_.text();
  }
  const Win32File& file() const { return file_; }

 private:
  Win32File file_;
  jwhost::TraceHost host_;
  bool reading_ = false;
};

// Every case read interleaved with the next one, one read call each in turn,
// through two records at once (one registered each way): the filter keeps no
// state outside its records, so each trace is the one it gives alone.
void CheckInterleaved(const jwhost::EntryPoints& api, const std::vector<EndToEndCase>& cases,
                      const std::vector<std::wstring>& paths, Report& report) {
  Faults faults;
  for (size_t i = 0; i < cases.size(); ++i) {
    const size_t j = (i + 1) % cases.size();
    SteppedReader first(api, cases[i], jwhost::RegisterMode::kSetSoRtn);
    SteppedReader second(api, cases[j], jwhost::RegisterMode::kDirectSlots);
    std::string error;
    if (!first.Start(paths[i], error) || !second.Start(paths[j], error)) {
      faults.Add(cases[i].name + " with " + cases[j].name + ": " + error);
      continue;
    }
    bool more = true;
    while (more) {
      const bool a = first.Step();
      const bool b = second.Step();
      more = a || b;
    }
    const std::string traces[2] = {first.Finish(), second.Finish()};
    const EndToEndCase* pair[2] = {&cases[i], &cases[j]};
    for (int k = 0; k < 2; ++k) {
      const std::string diff = jwhost::TraceDiff(pair[k]->expectedTrace, traces[k]);
      if (!diff.empty()) {
        faults.Add(pair[k]->name + " read beside " + pair[1 - k]->name + ":");
        AddDiff(faults, diff);
      }
    }
  }
  report.Result("two records at once: every case read interleaved with the next one", faults);
}

// The lines of a first reading from `from` on, without its own save lines.
std::vector<std::string> ReadingAfter(const std::vector<std::string>& lines, size_t from) {
  std::vector<std::string> out;
  for (size_t k = from; k < lines.size(); ++k) {
    if (lines[k].rfind("> VwStreamTell", 0) != 0) out.push_back(lines[k]);
  }
  return out;
}

// Restores `data` into `host` (VwSetData + VwStreamSeek) and reads to the end;
// the lines of that reading, or "" with a fault when the seek fails.
std::string RestoreAndRead(jwhost::TraceHost& host, const std::array<uint8_t, kSaveAreaSize>& data,
                           Faults& faults, const std::string& what) {
  host.ClearLines();
  host.SetData(data);
  const int16_t seek = host.Seek();
  faults.Expect(seek == 0, what + ": VwStreamSeek returned " + std::to_string(seek));
  host.ClearLines();
  host.ReadAll();
  return host.text();
}

// A host that saves positions as a viewer does: after the section start and
// after every read call (VwStreamTell + VwGetData). Each position is restored
// into the same record once the text has been read to its end, and into a
// fresh record of the same document opened on a second file handle; reading
// on from there must give what the first reading gave from that point.
void CheckSaveRestore(const jwhost::EntryPoints& api, const std::vector<EndToEndCase>& cases,
                      const std::vector<std::wstring>& paths, Report& report) {
  Faults faults;
  size_t restores = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const EndToEndCase& c = cases[i];
    Win32File file;
    std::string error;
    if (!OpenWin32File(file, paths[i], error)) {
      faults.Add(c.name + ": " + error);
      continue;
    }
    jwhost::TraceHost first(api, CaseOptions(c, jwhost::RegisterMode::kSetSoRtn));
    struct Saved {
      std::array<uint8_t, kSaveAreaSize> data;
      size_t line;  // lines of the first reading before the position
    };
    std::vector<Saved> saved;
    auto save = [&] {
      first.Tell();
      saved.push_back({first.GetData(), first.lines().size()});
    };
    if (first.Alloc() != nullptr && first.LocalUp(&file.host) != nullptr) {
      first.Register();
      first.SetUser();
      if (first.Open() == 0 && first.Section() == 0) {
        save();
        for (;;) {
          first.ReadCall();
          if (first.endOfText() || first.capped()) break;
          save();
        }
      }
      if (first.capped()) saved.clear();  // no complete first reading to compare with
      const std::vector<std::string> reading = first.lines();
      for (size_t k = 0; k < saved.size(); ++k) {
        const std::string what = c.name + " position " + std::to_string(k) + " (same record)";
        const std::string again = RestoreAndRead(first, saved[k].data, faults, what);
        const std::string diff = jwhost::TraceDiff(ReadingAfter(reading, saved[k].line), again);
        if (!diff.empty()) faults.Add(what + ":");
        AddDiff(faults, diff);
        ++restores;
      }
      for (size_t k = 0; k < saved.size(); ++k) {
        const std::string what = c.name + " position " + std::to_string(k) + " (fresh record)";
        Win32File other;
        if (!OpenWin32File(other, paths[i], error)) {
          faults.Add(what + ": " + error);
          continue;
        }
        jwhost::TraceHost second(api, CaseOptions(c, jwhost::RegisterMode::kDirectSlots));
        if (second.Alloc() != nullptr && second.LocalUp(&other.host) != nullptr) {
          second.Register();
          second.SetUser();
          if (second.Open() == 0 && second.Section() == 0) {
            const std::string again = RestoreAndRead(second, saved[k].data, faults, what);
            const std::string diff = jwhost::TraceDiff(ReadingAfter(reading, saved[k].line), again);
            if (!diff.empty()) faults.Add(what + ":");
            AddDiff(faults, diff);
            ++restores;
          } else {
            faults.Add(what + ": the second open or section start failed");
          }
          second.LocalDown();
        }
        second.Free();
        CloseWin32File(other);
      }
      first.LocalDown();
    }
    first.Free();
    CloseWin32File(file);
  }
  faults.Expect(restores > 0, "no position was restored");
  report.Result("save and restore: " + std::to_string(restores) +
                    " restores at every read boundary, same record and fresh record",
                faults);
}

}  // namespace

void RunEndToEndCases(HMODULE filter, Report& report) {
  Faults setup;
  auto getRtns = reinterpret_cast<jwhost::GetRtnsFn>(
      reinterpret_cast<void*>(GetProcAddress(filter, "VwGetRtns")));
  setup.Expect(getRtns != nullptr, "VwGetRtns not found");
  TempFolder folder;
  setup.Expect(folder.ok(), "no temp folder could be made: " + LastErrorText());
  const std::vector<EndToEndCase> cases = EndToEndCases();
  setup.Expect(!cases.empty(), "no end-to-end cases");
  // Every document goes to a file of its own; a name outside ASCII, so that
  // the path really goes through the wide API.
  std::vector<std::wstring> paths;
  for (size_t i = 0; i < cases.size() && setup.empty(); ++i) {
    paths.push_back(folder.File(L"case-" + std::to_wstring(i + 1) + L"-\u00e9crit.jw"));
    std::string error;
    if (!WriteWholeFile(paths.back(), cases[i].document, error)) setup.Add(error);
  }
  if (!setup.empty()) {
    report.Result("end-to-end set-up", setup);
    return;
  }

  // Every operation but VwGetRtns comes from the EntryTable, as in a real host.
  void* table[kEntryTableSlots] = {};
  getRtns(table, kEntryTableSlots);
  jwhost::EntryPoints api = jwhost::EntryPoints::FromEntryTable(table);
  api.getRtns = getRtns;

  for (size_t i = 0; i < cases.size(); ++i) {
    const EndToEndCase& c = cases[i];
    for (const ModeRow& row : kModes) {
      Faults faults;
      Win32File file;
      std::string error;
      if (!OpenWin32File(file, paths[i], error)) {
        faults.Add(error);
      } else {
        jwhost::TraceHost host(api, CaseOptions(c, row.mode));
        AddDiff(faults, jwhost::TraceDiff(c.expectedTrace, host.Run(&file.host)));
        CheckFileCalls(faults, file);
        CloseWin32File(file);
      }
      report.Result(c.name + " [" + row.name + "]", faults);
    }
  }
  CheckInterleaved(api, cases, paths, report);
  CheckSaveRestore(api, cases, paths, report);
}

}  // namespace jwwin

#endif  // JW_WINHOST_NO_CASES
