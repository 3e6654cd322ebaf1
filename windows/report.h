// Pass and fail lines of the Windows test host: one line per check group or
// end-to-end case, and the closing "N passed, N failed" line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace jwwin {

// The faults that one check group or case found.
class Faults {
 public:
  void Expect(bool condition, const std::string& what) {
    if (!condition) faults_.push_back(what);
  }
  void Add(const std::string& what) { faults_.push_back(what); }
  bool empty() const { return faults_.empty(); }
  const std::vector<std::string>& list() const { return faults_; }

 private:
  std::vector<std::string> faults_;
};

class Report {
 public:
  // One line for the group or case, and below a failure each fault indented.
  void Result(const std::string& name, const Faults& faults) {
    if (faults.empty()) {
      ++passed_;
      std::printf("ok   %s\n", name.c_str());
    } else {
      ++failed_;
      std::printf("FAIL %s\n", name.c_str());
      for (const std::string& fault : faults.list()) std::printf("       %s\n", fault.c_str());
    }
    std::fflush(stdout);
  }
  void Closing() const { std::printf("%d passed, %d failed\n", passed_, failed_); }
  int failed() const { return failed_; }

 private:
  int passed_ = 0;
  int failed_ = 0;
};

}  // namespace jwwin
