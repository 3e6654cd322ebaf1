// The limit of a straight read: the coded text decoded from memory by the
// tightest loop there is, with one indirect call per character. The filter's
// throughput is reported as a fraction of this loop's.
#pragma once

#include <cstdint>
#include <span>

#include "bench/doc_gen.h"
#include "jwfilter.h"

namespace jwbench {

// Decodes the blocks and calls `out` once per printable character (32..255),
// as a host receives them. Returns the decoded text bytes.
//
// The loop is built twice: into a shared library of its own (DecodeTextLimit),
// so that its calls reach the host's routine across libraries as the
// filter's do, and into the host executable (DecodeTextLimitInHost). The
// distance matters: a call from a library into the executable costs more on
// some machines than one inside the executable.
uint64_t DecodeTextLimit(std::span<const TextBlock> blocks, OutCharFn out, uintptr_t word1);
uint64_t DecodeTextLimitInHost(std::span<const TextBlock> blocks, OutCharFn out, uintptr_t word1);

}  // namespace jwbench
