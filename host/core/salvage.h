// Salvage: what a cut or damaged document still holds, found and read
// beside the filter's exact paths.
//
// The survey walks the block chain with the filter's own hop and coded
// streams, decodes every block's data to its end (to see whether it ends
// where the next block begins, runs into it, or runs past the end of the
// file), and where the chain breaks scans the file for the next block header
// (bounded by the file's size, each byte scanned once, every header visited
// once). Its finding is the diagnosis of a cut or damaged file, the same
// with and without salvage.
//
// The salvage read hands what is readable to the ordinary writers: the
// filter reads a repaired copy of the document (the readable blocks chained
// again, a stream directory that lists the text and code blocks up to the
// first one lost, a cut block ending at its last whole element), and the
// text blocks after a lost one are read without their codes (default
// formats; the text's own paragraph ends and tabs), each gap a paragraph of
// its own: "[… 1,234 bytes unreadable …]".
#ifndef JWHOST_CORE_SALVAGE_H
#define JWHOST_CORE_SALVAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jwhost/error.h"
#include "jwhost/model.h"
#include "jwhost/source.h"

namespace jwhost {

class CharDecoder;

struct SurveyBlock {
  enum class State : uint8_t {
    kWhole,    // its data ends at or before the next block header in the file
    kCut,      // the file ends inside its data, and no block header follows
    kDamaged,  // its data runs into the next block header in the file
  };
  int64_t pos = 0;  // file position of its header
  uint32_t type = 0;
  uint16_t sequence = 0;
  uint16_t flags = 0;
  int32_t length = 0;  // decoded length, as its header says
  int32_t next = 0;
  int64_t end = 0;        // file position after its coded data (the file's size when cut)
  int64_t limit = 0;      // the next block header in the file after its own, or the file's size
  int32_t available = 0;  // decoded bytes of the whole elements that the file holds
  State state = State::kWhole;
  bool scanned = false;  // reached by a scan over a break of the chain
  // Its sequence number fits the ascending order of the stream's blocks in
  // the chain (always, for blocks of other types).
  bool inOrder = true;
};

struct Survey {
  int64_t size = 0;
  bool family = false;  // the version byte and bytes 9 to 11 are a document's
  int64_t chainStart = -1;
  bool infoRead = false;  // the open found the information block: the types below hold
  uint32_t infoBlockType = 0;
  uint32_t rulerBlockType = 0;
  uint32_t streamBlockType = 0;
  uint32_t fontTableType = 0;
  uint8_t defaultFont = 0;
  uint16_t tabInterval = 0;  // the information block's default tab interval

  std::vector<SurveyBlock> blocks;  // in the order of the walk
  struct Skip {
    int64_t from = 0;
    int64_t to = 0;  // the header the scan found, or the file's size
    std::string why;
  };
  std::vector<Skip> skips;  // where the chain broke and the scan went on

  bool directoryRead = false;      // a whole (or cut) stream directory was found
  std::vector<uint16_t> textList;  // sequence numbers, in reading order
  std::vector<std::pair<uint16_t, int16_t>> codeList;  // sequence numbers and counts of codes

  // A cut file (kTruncated) or damaged blocks (kDamagedBlock); no finding
  // (empty) when the chain and every listed block are whole.
  ErrorKind kind = ErrorKind::kTruncated;
  std::string finding;
  bool cut = false;
  int64_t needs = 0;  // cut: the least size that the document needs

  // The block of that type and sequence; a whole one before any other.
  // Once the walk and the order are done (IndexBlocks), a look-up; before,
  // a pass over the blocks.
  const SurveyBlock* Find(uint32_t type, uint16_t sequence) const;
  // Makes Find a look-up of what it finds now: for when `blocks` no longer
  // changes (a survey of many blocks asks for each listed one).
  void IndexBlocks();
  // Salvage can begin: the header and a whole information block are read.
  bool Salvageable() const;

 private:
  static uint64_t Key(uint32_t type, uint16_t sequence) {
    return (uint64_t{type} << 16) | sequence;
  }
  const SurveyBlock* Scan(uint32_t type, uint16_t sequence) const;
  // Find's answers by Key, as indexes into `blocks` (kNone: no block).
  static constexpr size_t kNone = SIZE_MAX;
  std::unordered_map<uint64_t, size_t> index_;
  bool indexed_ = false;
};

Survey SurveyDocument(ByteSource& source);

// A stretch of the file that salvage could not read: a gap in the text.
struct SalvageGap {
  int64_t from = 0;  // file positions; from == to when not known
  int64_t to = 0;
  bool fileEnds = false;  // the rest of the document lies past the end of the file
  std::string marker;     // the paragraph shown in its place
};

struct SalvageOptions {
  const CharDecoder* decoder = nullptr;  // null: Windows-1252
  uint64_t maxOutput = 0;                // as ReadOptions::maxOutput
};

struct SalvageResult {
  uint64_t paragraphs = 0;
  std::vector<SalvageGap> gaps;
  bool withCodes = false;  // the filter read the text up to the first gap with its codes
};

// Reads what `survey` (of `source`) found readable into `sink`, from
// StartDocument to EndDocument. Throws HostError: kOutputLimit, or the
// survey's finding when not even the information block can be read.
SalvageResult SalvageDocument(ByteSource& source, const Survey& survey, ModelSink& sink,
                              const SalvageOptions& options);

// The repaired copy of the document that SalvageDocument has the filter
// read (the text and code blocks up to the first lost one); null when the
// filter can read none of the text with its codes. `headOnly`: the chain up
// to the font table alone (for the fonts of --info).
std::unique_ptr<ByteSource> RepairedDocument(ByteSource& source, const Survey& survey,
                                             bool headOnly = false);

// "1,234".
std::string GroupedNumber(uint64_t n);

}  // namespace jwhost

#endif  // JWHOST_CORE_SALVAGE_H
