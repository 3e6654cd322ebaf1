// Generated documents for the measurements: a seeded, realistic mix of
// text and format codes, written straight into a byte vector.
#pragma once

#include <cstdint>
#include <vector>

namespace jwbench {

struct GenParams {
  uint64_t seed = 1;
  uint64_t textBytes = 32u << 20;      // decoded text bytes, paragraph ends included
  uint32_t textBlockBytes = 4u << 20;  // decoded bytes per text block
  uint32_t codesPerBlock = 32000;      // format codes per code block (at most 32767)
  int rulers = 24;                     // ruler blocks 1..rulers; the text uses 2..rulers
  int paragraphsPerRuler = 6;          // a ruler change every this many paragraphs, on average
};

struct GenStats {
  uint64_t textBytes = 0;   // decoded text bytes
  uint64_t printable = 0;   // text bytes 32..255: the characters a host receives
  uint64_t paragraphs = 0;  // text bytes 13
  uint64_t codes = 0;       // format codes, the three opening codes included
  int textBlocks = 0;
  int codeBlocks = 0;
};

std::vector<uint8_t> GenerateDocument(const GenParams& params, GenStats* stats = nullptr);

}  // namespace jwbench
