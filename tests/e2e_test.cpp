// Runs the shared end-to-end cases through the linked filter and compares
// each trace with the one written by hand; then again with the file handed
// over in small and odd-sized reads, and with the routines written straight
// into the output slots, which must change nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/trace.h"
#include "jwhost/entry_points.h"
#include "jwtoolkit/memory_file.h"
#include "tests/e2e/cases.h"

namespace {

struct Variant {
  const char* name;
  uint32_t maxChunk;  // bytes per host read, 0 = as many as asked
  jwhost::RegisterMode registerMode;
};

const Variant kVariants[] = {
    {"whole_reads", 0, jwhost::RegisterMode::kSetSoRtn},
    {"reads_of_1", 1, jwhost::RegisterMode::kSetSoRtn},
    {"reads_of_7", 7, jwhost::RegisterMode::kSetSoRtn},
    {"reads_of_511", 511, jwhost::RegisterMode::kSetSoRtn},
    {"direct_slots", 0, jwhost::RegisterMode::kDirectSlots},
};

std::string RunCase(const EndToEndCase& c, const Variant& v) {
  jwt::MemoryFile file(c.document);
  if (v.maxChunk != 0) file.SetMaxChunk(v.maxChunk);
  jwhost::TraceOptions options;
  options.breakEvery = c.breakPolicy;
  options.registerMode = v.registerMode;
  options.maxLines = 20000;
  jwhost::TraceHost host(jwhost::LinkedEntryPoints(), options);
  return host.Run(file.host());
}

class EndToEnd : public testing::TestWithParam<EndToEndCase> {};

TEST_P(EndToEnd, TraceMatchesTheHandWrittenOne) {
  const EndToEndCase& c = GetParam();
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const std::string trace = RunCase(c, v);
    EXPECT_EQ("", jwhost::TraceDiff(c.expectedTrace, trace));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(EndToEndCases()),
                         [](const testing::TestParamInfo<EndToEndCase>& param) {
                           return param.param.name;
                         });

}  // namespace
