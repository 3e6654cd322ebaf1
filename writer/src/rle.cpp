/*
 * Codes bytes with an escape-based run-length scheme and decodes them again. An escape byte
 * followed by 00 stands for the escape itself; otherwise a count in groups of 7 bits and the
 * repeated byte follow it. RleEncode chooses between runs and literals by its options, while
 * RleWriter lets a caller compose the coded stream piece by piece and keeps the expected decoded
 * bytes alongside it.
 */
#include "jwwriter/rle.h"

#include <algorithm>

namespace jwt {

// Writes the low 7 bits first, with the top bit set on each group but the last: 300 becomes AC 02.
// Asking for more groups than needed pads with empty ones, so 5 in two groups is 85 00.
std::vector<uint8_t> RleCountGroups(uint32_t count, int groups) {
  std::vector<uint8_t> out;
  // A lone group of 0 would read as the escaped literal EE 00, so a count of
  // 0 always takes at least two groups.
  const int minimum = std::max(groups, count == 0 ? 2 : 1);
  uint32_t rest = count;
  int written = 0;
  do {
    uint8_t group = static_cast<uint8_t>(rest & 0x7F);
    rest >>= 7;
    ++written;
    if (rest != 0 || written < minimum) group |= 0x80;
    out.push_back(group);
  } while (rest != 0 || written < minimum);
  return out;
}

// The repeated byte is not escaped, even when it is the escape byte itself: five of them are coded
// as EE 05 EE.
std::vector<uint8_t> RleRun(uint32_t count, uint8_t byte, int groups) {
  std::vector<uint8_t> out{kRleEscape};
  const std::vector<uint8_t> count_bytes = RleCountGroups(count, groups);
  out.insert(out.end(), count_bytes.begin(), count_bytes.end());
  out.push_back(byte);
  return out;
}

std::vector<uint8_t> RleLiteral(std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  out.reserve(data.size());
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == kRleEscape) out.push_back(0x00);
  }
  return out;
}

std::vector<uint8_t> RleEncode(std::span<const uint8_t> data, const RleOptions& options) {
  std::vector<uint8_t> out;
  if (options.allLiteral) return RleLiteral(data);
  // At least 1, because with 0 the inner loop below would not end once length reached 0.
  const uint32_t min_run = options.forceRuns ? 1 : std::max<uint32_t>(options.minRun, 1);
  size_t i = 0;
  while (i < data.size()) {
    size_t j = i + 1;
    while (j < data.size() && data[j] == data[i]) ++j;
    size_t length = j - i;
    if (length >= min_run) {
      while (length >= min_run) {
        // With minRun 4 and maxRun 8, ten equal bytes give one run of 8; the 2 left over are below
        // the minimum and go out as literals.
        const size_t piece =
            options.maxRun != 0 ? std::min<size_t>(length, options.maxRun) : length;
        const std::vector<uint8_t> run =
            RleRun(static_cast<uint32_t>(piece), data[i], options.countGroups);
        out.insert(out.end(), run.begin(), run.end());
        length -= piece;
      }
      // The tail of a split run, shorter than a run worth coding.
      const std::vector<uint8_t> tail = RleLiteral(data.subspan(j - length, length));
      out.insert(out.end(), tail.begin(), tail.end());
    } else {
      const std::vector<uint8_t> lit = RleLiteral(data.subspan(i, length));
      out.insert(out.end(), lit.begin(), lit.end());
    }
    i = j;
  }
  return out;
}

RleWriter& RleWriter::Literal(std::span<const uint8_t> data) {
  const std::vector<uint8_t> lit = RleLiteral(data);
  coded_.insert(coded_.end(), lit.begin(), lit.end());
  decoded_.insert(decoded_.end(), data.begin(), data.end());
  return *this;
}

RleWriter& RleWriter::Run(uint32_t count, uint8_t byte, int groups) {
  const std::vector<uint8_t> run = RleRun(count, byte, groups);
  coded_.insert(coded_.end(), run.begin(), run.end());
  // The decoder reads the count as signed, so one of 2^31 or more produces no bytes, just like 0.
  if (static_cast<int32_t>(count) > 0) decoded_.insert(decoded_.end(), count, byte);
  return *this;
}

RleWriter& RleWriter::Encode(std::span<const uint8_t> data, const RleOptions& options) {
  const std::vector<uint8_t> coded = RleEncode(data, options);
  coded_.insert(coded_.end(), coded.begin(), coded.end());
  decoded_.insert(decoded_.end(), data.begin(), data.end());
  return *this;
}

// Nothing compares the two spans: the caller must pass the bytes that the coded ones really decode
// to.
RleWriter& RleWriter::Raw(std::span<const uint8_t> coded, std::span<const uint8_t> decoded) {
  coded_.insert(coded_.end(), coded.begin(), coded.end());
  decoded_.insert(decoded_.end(), decoded.begin(), decoded.end());
  return *this;
}

RleWriter& RleWriter::AlignBefore(uint32_t before, uint8_t fill, uint32_t boundary) {
  if (boundary == 0) return *this;
  // An escape byte as padding would start a sequence and swallow what follows, so another byte
  // takes its place.
  if (fill == kRleEscape) fill = 'a';
  before %= boundary;
  // The next element must start at k * boundary - before for some k with
  // that position not behind the current one.
  const uint32_t pos = position();
  const uint32_t wanted_mod = (boundary - before) % boundary;
  // With boundary 512, before 3 and position 1000, the target remainder is 509 and the pad (509 +
  // 512 - 488) % 512 = 21. The next element starts at 1021, and 3 bytes later comes 1024.
  const uint32_t pad = (wanted_mod + boundary - pos % boundary) % boundary;
  coded_.insert(coded_.end(), pad, fill);
  decoded_.insert(decoded_.end(), pad, fill);
  return *this;
}

// Stops at length even in the middle of a run. When the coded bytes run out between elements, the
// -1 from next() turns into FF and fills up the rest: 41 with length 3 gives 41 FF FF.
std::vector<uint8_t> RleDecode(std::span<const uint8_t> coded, int64_t length) {
  std::vector<uint8_t> out;
  if (length <= 0) return out;
  size_t pos = 0;
  // Past the end of the coded bytes the filter's reader yields -1.
  auto next = [&]() -> int { return pos < coded.size() ? coded[pos++] : (++pos, -1); };
  while (static_cast<int64_t>(out.size()) < length) {
    const int b = next();
    if ((b & 0xFF) != kRleEscape) {
      out.push_back(static_cast<uint8_t>(b & 0xFF));
      continue;
    }
    int c = next();
    if (c == 0) {
      out.push_back(kRleEscape);
      continue;
    }
    if (c < 0) return out;  // the data ends right after an escape byte
    uint32_t count = 0;
    int shift = 0;
    while (c & 0x80) {
      // Four groups with the top bit set are accepted, at shifts 0 to 21; a fifth must be the
      // last. Missing input also lands here, since -1 has the top bit set.
      if (c < 0 || shift >= 28) return out;  // the count does not end
      count += static_cast<uint32_t>(c & 0x7F) << shift;
      shift += 7;
      c = next();
    }
    if (c < 0) return out;
    count += static_cast<uint32_t>(c) << shift;
    const int r = next();
    const int32_t signed_count = static_cast<int32_t>(count);
    for (int32_t k = 0; k < signed_count && static_cast<int64_t>(out.size()) < length; ++k) {
      out.push_back(static_cast<uint8_t>(r & 0xFF));
    }
  }
  return out;
}

}  // namespace jwt
