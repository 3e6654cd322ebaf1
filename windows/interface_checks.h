// The interface checks of the Windows test host: what the loader and the
// entry table give, the information items, the no-op names, the records in
// Windows global memory and the output slot table.
#pragma once

#include <windows.h>

#include "windows/report.h"

namespace jwwin {

void RunInterfaceChecks(HMODULE filter, Report& report);

}  // namespace jwwin
