// Documents of one run: a small file whose one text block decodes to `count`
// copies of one byte (13: that many paragraph ends; a letter: one paragraph
// of that many characters). The converter's hostile inputs: a few hundred
// bytes that expand without end.
#ifndef JW_TESTS_SUPPORT_RUN_DOC_H
#define JW_TESTS_SUPPORT_RUN_DOC_H

#include <cstdint>
#include <vector>

#include "jwwriter/document.h"
#include "jwwriter/rle.h"

namespace jwtest {

inline std::vector<uint8_t> RunDocument(uint8_t byte, uint32_t count) {
  jwt::DocumentSpec spec;
  spec.header.version = 6;
  jwt::ContentBuilder(1).Text("x").Fill(spec);
  jwt::DocumentWriter writer(spec);
  jwt::BlockTweak& tweak = writer.chain().block(writer.textIndex(0)).tweak;
  tweak.coded = jwt::RleRun(count, byte, 5);
  tweak.length = static_cast<int32_t>(count);
  return writer.Write().bytes;
}

}  // namespace jwtest

#endif  // JW_TESTS_SUPPORT_RUN_DOC_H
