// Generated documents for the measurements: a seeded, realistic mix of
// text and format codes, written by the document writer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace jwbench {

struct GenParams {
  uint64_t seed = 1;
  uint64_t textBytes = 32u << 20;      // decoded text bytes, paragraph ends included
  uint32_t textBlockBytes = 4u << 20;  // decoded bytes per text block
  uint32_t codesPerBlock = 32000;      // format codes per code block (at most 32767)
  int rulers = 24;                     // ruler blocks 1..rulers; the text uses 2..rulers
  int paragraphsPerRuler = 6;          // a ruler change every this many paragraphs, on average
  int minCodeGap = 10;                 // text bytes between two format codes: at least
  int maxCodeGap = 40;                 // and at most (65535 at most)
  // -1: the mix of codes below; otherwise every code has this type (24 has
  // no effect; 34 switches bold on and off in turn; 37 picks one of the four
  // fonts), so that what a variety of codes costs can be told apart. Rulers
  // and text-run codes for gaps beyond 255 stay.
  int onlyCodeType = -1;
};

struct GenStats {
  uint64_t textBytes = 0;   // decoded text bytes
  uint64_t printable = 0;   // text bytes 32..255: the characters a host receives
  uint64_t paragraphs = 0;  // text bytes 13
  uint64_t codes = 0;       // format codes, the three opening codes included
  int textBlocks = 0;
  int codeBlocks = 0;
};

// The coded data of one text block, for the limit loop.
struct TextBlock {
  std::span<const uint8_t> coded;  // the block's coded data, inside `bytes`
  int32_t length;                  // decoded bytes of the block
};

struct GeneratedDocument {
  std::vector<uint8_t> bytes;  // the document file
  GenStats stats;
  std::vector<TextBlock> textBlocks;  // in the order of the text block list
  uint64_t codedTextBytes = 0;        // coded bytes of the text blocks
};

// Writes the document with the document writer; the same parameters give
// the same bytes.
GeneratedDocument GenerateDocument(const GenParams& params);

}  // namespace jwbench
