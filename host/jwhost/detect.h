// What the host can tell about a file by itself: detection from the header
// alone, and a light probe of the block chain used to explain failures and
// for --info.
#ifndef JWHOST_DETECT_H
#define JWHOST_DETECT_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace jwhost {

class ByteSource;

enum class Confidence {
  kNone,    // not a document of this family
  kLow,     // the version byte and bytes 9 to 11 fit, nothing else confirms it
  kMedium,  // the header fits, the block chain starts beyond the bytes examined
  kHigh,    // the first block header stands where the header says
};
const char* ConfidenceName(Confidence c);

struct Detection {
  bool family = false;  // a document of this family (confidence above kNone)
  int version = -1;     // header byte 8, 0 to 8, when it is one
  Confidence confidence = Confidence::kNone;
  int64_t chainStart = -1;  // position of the first block header, when found
  std::string reason;       // one line, for messages and --info
};

// The bytes examined by detection: the header and the start of the chain.
constexpr size_t kDetectBytes = 1024;

// Detects from the first bytes of a file (`size` may be less than
// kDetectBytes for short files). Reads nothing else.
Detection Detect(const uint8_t* data, size_t size);
// Reads the first kDetectBytes of the source and detects from them.
Detection DetectSource(ByteSource& source);

// The light probe: header fields and a walk over the block headers from the
// chain start (data is decoded only for the information block and the stream
// directory, a few bytes each).
struct Probe {
  Detection detection;
  uint32_t infoBlockType = 0;
  bool hasFontFields = false;  // versions 1 to 8
  uint32_t fontTableType = 0;
  uint16_t fontCount = 0;
  uint8_t defaultFont = 0;

  uint64_t blockCount = 0;                  // blocks walked from the chain start
  std::map<uint32_t, uint64_t> typeCounts;  // blocks per type
  std::string chainEnd;                     // why the walk stopped
  bool chainCut = false;                    // the chain names a block that the file ends before

  bool infoFound = false;  // a block of infoBlockType, sequence 1
  uint32_t rulerBlockType = 0;
  uint32_t streamBlockType = 0;
  uint16_t tabInterval = 0;
  bool rulerFound = false;      // a block of rulerBlockType, sequence 1
  uint64_t rulerCount = 0;      // blocks of rulerBlockType
  bool fontTableFound = false;  // a block of fontTableType, sequence 1
  bool directoryFound = false;  // a block of streamBlockType, sequence 1
  int16_t textBlockCount = 0;
  int16_t codeBlockCount = 0;
};
Probe ProbeDocument(ByteSource& source);

// Decodes the run-length coded data of a block that starts at `dataPos`,
// producing at most `want` of its `length` decoded bytes.
std::string DecodeBlockData(ByteSource& source, int64_t dataPos, int32_t length, size_t want);

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_DETECT_H
