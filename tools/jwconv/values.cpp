// The values that jwconv's options take.
#include "values.h"

#include <cerrno>
#include <cstdlib>

namespace jwconv {

// The suffix becomes a shift, so "16M" gives 16 << 20 = 16777216; without one the number counts
// bytes. `out` is set only on success.
bool ParseSize(const std::string& text, uint64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it, so a stale value would look like a
  // failure.
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || text[0] == '-') return false;
  std::string suffix(end);
  int shift = 0;
  if (suffix == "K" || suffix == "k") {
    shift = 10;
  } else if (suffix == "M" || suffix == "m") {
    shift = 20;
  } else if (suffix == "G" || suffix == "g") {
    shift = 30;
  } else if (!suffix.empty()) {
    return false;
  }
  // Refuses a value whose top bits the shift would push out: with G the largest is 17179869183,
  // since 2^34 << 30 is 2^64.
  if (shift && v > (~0ull >> shift)) return false;
  out = static_cast<uint64_t>(v) << shift;
  return true;
}

// A whole number from `low` to `high`.
bool ParseCount(const std::string& text, long low, long high, long& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

// "A-B", "A-", "-B" or "N": pages from 1.
bool ParsePages(const std::string& text, jwhost::PageOptions& page) {
  constexpr long kMax = 0x7FFFFFFF;
  size_t dash = text.find('-');
  // An end of 0 stands for no end given: "5-" gives 5 and 0, "-5" gives 1 and 5.
  long a = 1, b = 0;
  if (dash == std::string::npos) {
    if (!ParseCount(text, 1, kMax, a)) return false;
    b = a;
  } else {
    // Only the first dash splits, so "1-2-3" leaves "2-3", which ParseCount refuses.
    std::string first = text.substr(0, dash), last = text.substr(dash + 1);
    if (first.empty() && last.empty()) return false;
    if (!first.empty() && !ParseCount(first, 1, kMax, a)) return false;
    if (!last.empty() && !ParseCount(last, 1, kMax, b)) return false;
    if (b != 0 && b < a) return false;
  }
  page.firstPage = static_cast<uint32_t>(a);
  page.lastPage = static_cast<uint32_t>(b);
  return true;
}

}  // namespace jwconv
