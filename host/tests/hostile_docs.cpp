// Run documents: the text block's coded data replaced by one run element.
#include "hostile_docs.h"

#include "jwwriter/document.h"
#include "jwwriter/rle.h"

namespace jwhost::test {

std::vector<uint8_t> RunDocument(uint32_t count, uint8_t byte) {
  jwt::DocumentSpec spec;
  spec.header.version = 2;
  spec.fontTable.fonts = {{0, "Roman"}};
  jwt::ContentBuilder(1).Text("aaa").Fill(spec);
  jwt::DocumentWriter writer(spec);
  jwt::BlockTweak& tweak = writer.chain().block(writer.textIndex(0)).tweak;
  tweak.coded = jwt::RleRun(count, byte);
  tweak.length = static_cast<int32_t>(count);
  return writer.Write().bytes;
}

}  // namespace jwhost::test
