// End-to-end cases: small documents made with the document writer, each with
// the whole trace that reading it must give, written out by hand.
//
// Shared by the native suite (tests/e2e_test.cpp) and the Windows test host,
// which loads the DLL and runs the same cases; so portable C++ only.
#ifndef JW_TESTS_E2E_CASES_H
#define JW_TESTS_E2E_CASES_H

#include <cstdint>
#include <string>
#include <vector>

struct EndToEndCase {
  std::string name;
  std::vector<uint8_t> document;
  std::string expectedTrace;  // jwhost::TraceHost lines, each ended by '\n'
  int breakPolicy;            // k: answer 0 to the first k-1 breaks of every read call
};

std::vector<EndToEndCase> EndToEndCases();

#endif  // JW_TESTS_E2E_CASES_H
