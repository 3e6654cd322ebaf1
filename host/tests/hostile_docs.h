// Small documents whose one text block is a single run of one byte, repeated
// millions of times: what a converter must survive in bounded memory and
// end at its output limit. Made with the document writer (jwwriter).
#ifndef JWHOST_TESTS_HOSTILE_DOCS_H
#define JWHOST_TESTS_HOSTILE_DOCS_H

#include <cstdint>
#include <vector>

namespace jwhost::test {

// A document of a few hundred bytes whose text is `count` times `byte`
// (13: paragraph ends; 'a': one paragraph of letters).
std::vector<uint8_t> RunDocument(uint32_t count, uint8_t byte);

}  // namespace jwhost::test

#endif  // JWHOST_TESTS_HOSTILE_DOCS_H
