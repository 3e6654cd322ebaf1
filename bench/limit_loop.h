// The coded text of a document, found without the filter: the blocks of the
// chain, the stream directory, and the coded bytes of every text block in
// list order. The limit loop decodes these bytes straight from memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jwfilter.h"

namespace jwbench {

struct ChainBlock {
  int32_t pos;        // file position of the block header
  int32_t next;       // file position of the next header; below 1 ends the chain
  uint32_t type;      // block type
  uint16_t flags;     // bit 15: coded data follows the header
  uint16_t sequence;  // number among the blocks of its type
  int32_t length;     // decoded length of the data
};

struct TextBlock {
  std::span<const uint8_t> coded;  // the block's coded data, up to the next header
  int32_t length;                  // decoded bytes of the block
};

struct DocumentLayout {
  std::vector<ChainBlock> chain;
  std::vector<TextBlock> textBlocks;  // in the order of the text block list
  uint64_t codedTextBytes = 0;        // coded bytes of the text blocks
  uint64_t decodedTextBytes = 0;      // decoded bytes of the text blocks
  uint32_t streamBlockType = 0;
  int codeBlocks = 0;  // entries of the code block list
};

// Walks the document; an empty layout when the bytes are not a document.
DocumentLayout ReadLayout(std::span<const uint8_t> bytes);

// Decodes a block's whole data into a vector (small blocks only).
std::vector<uint8_t> DecodeBlock(std::span<const uint8_t> bytes, const ChainBlock& block);

// The limit: decodes the coded text from memory and calls `out` once per
// printable character (32..255), as a host receives them. Returns the
// decoded text bytes.
uint64_t DecodeTextLimit(std::span<const TextBlock> blocks, OutCharFn out, uintptr_t word1);

}  // namespace jwbench
