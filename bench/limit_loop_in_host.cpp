// The limit loop compiled into the host executable (see limit_loop.h).
#include "bench/limit_loop.cpp"  // NOLINT(bugprone-suspicious-include)
