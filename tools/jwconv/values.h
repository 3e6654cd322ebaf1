// The values that jwconv's options take.
#ifndef JWCONV_VALUES_H
#define JWCONV_VALUES_H

#include <cstdint>
#include <string>

#include "jwhost/convert.h"

namespace jwconv {

// A size in bytes, with the suffix K, M or G (--max-output).
bool ParseSize(const std::string& text, uint64_t& out);
// A whole number from `low` to `high`.
bool ParseCount(const std::string& text, long low, long high, long& out);
// "A-B", "A-", "-B" or "N": pages from 1.
bool ParsePages(const std::string& text, jwhost::PageOptions& page);

}  // namespace jwconv

#endif  // JWCONV_VALUES_H
