// The shared end-to-end cases, run through the DLL's EntryTable over files
// written to a temp folder and opened with the Windows API.
#pragma once

#include <windows.h>

#include "windows/report.h"

namespace jwwin {

void RunEndToEndCases(HMODULE filter, Report& report);

}  // namespace jwwin
