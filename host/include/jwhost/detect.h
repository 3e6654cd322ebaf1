// What the host can tell about a file before and beside reading it:
// detection from the header alone, a probe of the block chain for --info,
// and the explanation of a document that the filter cannot read. All of it
// reads with the filter's own input layer and open and section steps, on a
// record of the host's, so that it judges every file as the filter does.
#ifndef JWHOST_DETECT_H
#define JWHOST_DETECT_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "jwhost/error.h"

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

// The probe: the header fields, a walk over the block headers from the
// chain start, and what the open and the section start find in the chain.
struct Probe {
  Detection detection;  // from the whole file
  uint32_t infoBlockType = 0;
  bool hasFontFields = false;  // versions 1 to 8, and the file holds them
  uint32_t fontTableType = 0;
  uint16_t fontCount = 0;
  uint8_t defaultFont = 0;

  uint64_t blockCount = 0;                  // blocks walked from the chain start
  std::map<uint32_t, uint64_t> typeCounts;  // blocks per type
  std::string chainEnd;                     // why the walk stopped
  // A block header of the chain, or the coded data of its last block, runs
  // past the end of the file.
  bool chainCut = false;

  bool infoFound = false;  // the open finds the information block
  uint32_t rulerBlockType = 0;
  uint32_t streamBlockType = 0;
  uint16_t tabInterval = 0;
  bool rulerFound = false;      // the open finds ruler block 1
  uint64_t rulerCount = 0;      // blocks of rulerBlockType
  bool fontTableFound = false;  // the section start finds the font table
  bool directoryFound = false;  // the section start finds the stream directory
  int16_t textBlockCount = 0;
  int16_t codeBlockCount = 0;
};
// `section`: also find the font table and start the section (the fields
// from fontTableFound on); without it the probe stops after the walk over
// the chain, which is what a conversion needs before the filter starts the
// section itself.
Probe ProbeDocument(ByteSource& source, bool section = true);

// Whether the filter's open and section start succeed on a document, and
// when not, why, as a kind and a message (without the file's name).
struct Diagnosis {
  bool readable = false;
  ErrorKind kind = ErrorKind::kNotThisFamily;
  std::string message;
};
Diagnosis DiagnoseDocument(ByteSource& source);

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_DETECT_H
