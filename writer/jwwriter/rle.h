// Run-length coding of block data, for writing test documents.
//
// The coded form: any byte other than 0xEE stands for itself; EE 00 stands
// for one byte 0xEE; EE <count> <byte> stands for <byte> repeated <count>
// times, the count written in groups of 7 bits, least significant group
// first, bit 7 set on every group but the last (EE 85 01 20 = 133 bytes 20).
// A first group of 00 is never a count, so a count of 0 needs two groups
// (EE 80 00 x, which decodes to nothing).
#ifndef JWWRITER_RLE_H
#define JWWRITER_RLE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jwt {

inline constexpr uint8_t kRleEscape = 0xEE;

struct RleOptions {
  // Repeats of at least this many equal bytes are coded as runs; shorter ones
  // as literals. Values below 1 count as 1.
  uint32_t minRun = 4;
  // Code every byte as a literal (0xEE as EE 00); no runs at all.
  bool allLiteral = false;
  // Code every repeat as a run, even a single byte (a run of count 1).
  bool forceRuns = false;
  // Write every run count in at least this many 7-bit groups, padding with
  // groups of value 0 (0 or 1 = as few as needed). At most 5 are meaningful.
  int countGroups = 0;
  // Split runs longer than this into several runs (0 = no limit).
  uint32_t maxRun = 0;
};

// Codes `data`. RleDecode(RleEncode(data, o), data.size()) == data for every o.
std::vector<uint8_t> RleEncode(std::span<const uint8_t> data, const RleOptions& options = {});

// The count groups of one run (no escape, no run byte), in at least `groups`
// groups. RleCountGroups(0) is 80 00.
std::vector<uint8_t> RleCountGroups(uint32_t count, int groups = 0);
// One whole run element: EE, the count groups, the run byte.
std::vector<uint8_t> RleRun(uint32_t count, uint8_t byte, int groups = 0);
// Literal elements for `data` (every EE escaped).
std::vector<uint8_t> RleLiteral(std::span<const uint8_t> data);

// Builds coded data element by element, keeping track of the decoded bytes
// and of the file position of every coded byte, so that a test can place an
// element exactly, for example across a 512-byte boundary of the file.
class RleWriter {
 public:
  // `filePos` is the file position of the first coded byte (the block's data
  // start, header position + 20).
  explicit RleWriter(uint32_t filePos = 0) : filePos_(filePos) {}

  RleWriter& Literal(std::span<const uint8_t> data);
  RleWriter& Literal(uint8_t byte) { return Literal(std::span<const uint8_t>(&byte, 1)); }
  RleWriter& Run(uint32_t count, uint8_t byte, int groups = 0);
  RleWriter& Encode(std::span<const uint8_t> data, const RleOptions& options = {});
  // Coded bytes appended as they are; `decoded` are the bytes they stand for
  // (a test that writes a broken element says what it expects).
  RleWriter& Raw(std::span<const uint8_t> coded, std::span<const uint8_t> decoded = {});
  // Appends literal `fill` bytes (fill must not be 0xEE) until the next
  // element would begin `before` bytes ahead of a multiple of `boundary` in
  // file positions: with before = 1 the escape byte of the next run is the
  // last byte of one 512-byte read and its count the first of the next.
  RleWriter& AlignBefore(uint32_t before, uint8_t fill = 'a', uint32_t boundary = 512);

  const std::vector<uint8_t>& coded() const { return coded_; }
  const std::vector<uint8_t>& decoded() const { return decoded_; }
  // File position of the next coded byte.
  uint32_t position() const { return filePos_ + static_cast<uint32_t>(coded_.size()); }

 private:
  uint32_t filePos_;
  std::vector<uint8_t> coded_;
  std::vector<uint8_t> decoded_;
};

// Reference decoder: decodes elements of `coded` until `length` bytes have
// been produced (a length of 0 or below produces nothing), following the
// filter's rules: a run count is summed in 32 bits and taken as signed, so a
// count of 0 or with bit 31 set produces nothing (its run byte is still
// consumed); a run is cut off where the length is reached. When the coded
// bytes end where a literal is expected, each further byte decodes as 0xFF
// (the filter's reader yields -1 there, whose low 8 bits are 0xFF). When they
// end inside an escape or a count, or a count runs past five groups, the
// element is broken: decoding stops and the result is shorter than `length`
// (the filter's output is its own choice there; tests avoid comparing it).
std::vector<uint8_t> RleDecode(std::span<const uint8_t> coded, int64_t length);

}  // namespace jwt

#endif  // JWWRITER_RLE_H
