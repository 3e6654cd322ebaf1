// Documents of several layouts for the tests of salvage and its fuzz
// target: text of words (no byte repeats four times, no 0xEE, so that every
// coded text byte is one literal and the text that lies in the file before
// a cut can be counted from the file itself), paragraph ends in the text,
// and codes that change attributes, fonts and heights and put tabs.
#ifndef JWHOST_TESTS_SALVAGE_DOCS_H
#define JWHOST_TESTS_SALVAGE_DOCS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jwhost::test {

struct SalvageLayout {
  const char* name;
  size_t paragraphs;
  size_t textBlockBytes;  // 0: one text block
  size_t codesPerBlock;   // 0: one code block
  bool interleaved;       // text and code blocks alternate in the chain
};

// Text and code blocks interleaved, code blocks last, many small blocks,
// one big block.
const std::vector<SalvageLayout>& SalvageLayouts();

struct TextBlockPlace {
  uint32_t header = 0;        // file position of the block's header
  uint32_t data = 0;          // of its coded data
  uint32_t end = 0;           // after its coded data
  std::vector<uint8_t> text;  // its decoded text
};

struct SalvageDoc {
  std::vector<uint8_t> bytes;
  uint32_t infoEnd = 0;               // the end of the information block
  std::vector<TextBlockPlace> text;   // in the order of the text block list
  std::vector<uint32_t> codeHeaders;  // positions of the code blocks' headers
};

SalvageDoc MakeSalvageDoc(const SalvageLayout& layout, uint32_t seed = 1);

// The characters of the document's text, as the model carries them (UTF-8,
// without tabs and paragraph ends): every text byte 32 and above.
std::string TextCharacters(const std::vector<uint8_t>& text);

}  // namespace jwhost::test

#endif  // JWHOST_TESTS_SALVAGE_DOCS_H
