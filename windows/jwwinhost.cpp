// The Windows test host: loads jwfilter.dll as a real host does (LoadLibrary,
// GetProcAddress of VwGetRtns, every other operation from the EntryTable),
// runs the interface checks once and then every shared end-to-end case over
// files opened with the Windows API, in both ways of registering the output
// routines. One line per check group and case, a closing "N passed, N failed"
// line; the exit status is 1 on any failure.
//
//   jwwinhost.exe [PATH-TO-jwfilter.dll]   (default: jwfilter.dll beside the exe)
#include <windows.h>

#include <cstdio>
#include <string>

#include "windows/e2e_runner.h"
#include "windows/interface_checks.h"
#include "windows/report.h"
#include "windows/win_file.h"

namespace {

std::wstring DefaultLibraryPath() {
  wchar_t exe[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path(exe, length);
  const size_t slash = path.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) +
         L"jwfilter.dll";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring libraryPath = argc > 1 ? argv[1] : DefaultLibraryPath();
  HMODULE filter = LoadLibraryW(libraryPath.c_str());
  if (filter == nullptr) {
    std::printf("FAIL LoadLibraryW(%s): %s\n", jwwin::Narrow(libraryPath).c_str(),
                jwwin::LastErrorText().c_str());
    std::printf("0 passed, 1 failed\n");
    return 1;
  }
  std::printf("loaded %s\n", jwwin::Narrow(libraryPath).c_str());

  jwwin::Report report;
  jwwin::RunInterfaceChecks(filter, report);
  jwwin::RunEndToEndCases(filter, report);
  report.Closing();
  FreeLibrary(filter);
  return report.failed() == 0 ? 0 : 1;
}
