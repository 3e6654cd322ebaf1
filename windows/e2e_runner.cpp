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

#include <cstdint>
#include <string>
#include <vector>

#include "jwfilter.h"
#include "jwtoolkit/filter_api.h"
#include "jwtoolkit/trace.h"
#include "tests/e2e/cases.h"
#include "windows/win_file.h"

namespace jwwin {
namespace {

struct ModeRow {
  jwt::RegisterMode mode;
  const char* name;
};
// Both ways a host registers its routines must give the same traces.
constexpr ModeRow kModes[] = {
    {jwt::RegisterMode::kSetSoRtn, "VwSetSoRtn"},
    {jwt::RegisterMode::kDirectSlots, "slots at item 2"},
};

void AddDiff(Faults& faults, const std::string& diff) {
  for (const std::string& line : jwt::SplitLines(diff)) faults.Add(line);
}

}  // namespace

void RunEndToEndCases(HMODULE filter, Report& report) {
  Faults setup;
  auto getRtns = reinterpret_cast<jwt::GetRtnsFn>(
      reinterpret_cast<void*>(GetProcAddress(filter, "VwGetRtns")));
  setup.Expect(getRtns != nullptr, "VwGetRtns not found");
  TempFolder folder;
  setup.Expect(folder.ok(), "no temp folder could be made: " + LastErrorText());
  const std::vector<EndToEndCase> cases = EndToEndCases();
  setup.Expect(!cases.empty(), "no end-to-end cases");
  if (!setup.empty()) {
    report.Result("end-to-end set-up", setup);
    return;
  }

  // Every operation but VwGetRtns comes from the EntryTable, as in a real host.
  void* table[kEntryTableSlots] = {};
  getRtns(table, kEntryTableSlots);
  jwt::FilterApi api = jwt::FilterApi::FromEntryTable(table);
  api.getRtns = getRtns;

  int index = 0;
  for (const EndToEndCase& c : cases) {
    // A name outside ASCII, so that the path really goes through the wide API.
    const std::wstring path = folder.File(L"case-" + std::to_wstring(++index) + L"-\u00e9crit.jw");
    std::string error;
    const bool written = WriteWholeFile(path, c.document, error);
    for (const ModeRow& row : kModes) {
      Faults faults;
      Win32File file;
      if (!written) {
        faults.Add(error);
      } else if (!OpenWin32File(file, path, error)) {
        faults.Add(error);
      } else {
        jwt::TraceOptions options;
        options.registerMode = row.mode;
        options.breakEvery = c.breakPolicy;
        options.maxLines = 20000;  // a damaged case ends with "! cap reached", never hangs
        jwt::TraceHost host(api, options);
        const std::string trace = host.Run(&file.host);
        AddDiff(faults, jwt::TraceDiff(c.expectedTrace, trace));
        faults.Expect(file.reads > 0, "the filter made no read call through the HostFile");
        // The byte reader seeks before every read, so it never depends on
        // where the file pointer stands.
        faults.Expect(file.seeks >= file.reads, std::to_string(file.reads) + " reads but only " +
                                                    std::to_string(file.seeks) + " seeks");
        CloseWin32File(file);
      }
      report.Result(c.name + " [" + row.name + "]", faults);
    }
  }
}

}  // namespace jwwin

#endif  // JW_WINHOST_NO_CASES
