// The limits of a conversion: one table for every front end (jwconv, the
// Python module and its batch), so that no input, however small, keeps any
// format busy for long or runs past what it may produce. A front end passes
// its own values through ConvertOptions; what it leaves alone is this.
#ifndef JWHOST_LIMITS_H
#define JWHOST_LIMITS_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <cstdint>

namespace jwhost {

// The output that one document may produce before it is ended: 256 MiB of
// text. Documents whose runs expand without end reach it; real ones do not.
constexpr uint64_t kDefaultMaxOutput = uint64_t{256} << 20;

// What a paragraph counts against the output limit, at least, whatever its
// format writes for it: reading and writing a paragraph costs about as much
// as 16 bytes of text, so that a run of paragraph ends (one byte each in the
// text) is bounded in time by the limit as a run of letters is.
constexpr uint64_t kParagraphCost = 16;

// The paged formats (PDF, page images): the most pages a document may have
// (--max-pages).
constexpr uint32_t kDefaultMaxPages = 10000;
// Without a page limit of the caller's own, a document also has at most
// kPagesOfAnyDocument pages plus one per kInputBytesPerPage bytes of its
// file: a page costs milliseconds to lay out and draw (tens for a page
// image), and a real document has more than 8 bytes of file per page, where
// a document of a few hundred bytes whose runs expand would run to
// thousands.
constexpr uint32_t kPagesOfAnyDocument = 32;
constexpr uint32_t kInputBytesPerPage = 8;

// The page limit of a document of `inputSize` bytes under the default
// limit `maxPages` (0: none).
constexpr uint32_t PageLimitFor(uint32_t maxPages, int64_t inputSize) {
  const uint64_t bySize = kPagesOfAnyDocument +
                          static_cast<uint64_t>(inputSize < 0 ? 0 : inputSize) / kInputBytesPerPage;
  if (maxPages != 0 && bySize >= maxPages) return maxPages;
  return static_cast<uint32_t>(bySize > 0xFFFFFFFFu ? 0xFFFFFFFFu : bySize);
}

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_LIMITS_H
