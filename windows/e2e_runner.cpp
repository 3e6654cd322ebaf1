#include "windows/e2e_runner.h"

namespace jwwin {

void RunEndToEndCases(HMODULE, Report&) {}

}  // namespace jwwin
