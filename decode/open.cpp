// Document open: header checks, the start of the block chain, the document
// information block and the index of ruler blocks.
#include <cstring>

#include "decode/decode.h"
#include "filter/proc_record.h"

namespace jw {

namespace {

constexpr uint32_t kFileInfoFormat = 0x00030100;
constexpr char kOpenedFormatName[] = "JustWrite 1.0";
constexpr uint8_t kMaxVersion = 8;

constexpr int32_t kChainStartVersion0 = 173;
constexpr int32_t kFontFieldsVersion1to7 = 294;
constexpr int32_t kFontFieldsVersion8 = 298;
constexpr int32_t kVersion1ExtensionSkip = 64;
constexpr int32_t kExtensionSkipVersion2to6 = 38;
constexpr int32_t kExtensionSkipVersion7to8 = 52;
constexpr int32_t kSkipAfterN = 24;
constexpr int32_t kInfoTypesOffset = 50;
// The font table type, the font count, a word, the default font and the
// extension word.
constexpr int32_t kFontFieldsSize = 11;
constexpr int32_t kNSize = 2;  // n, a signed 16-bit value

// Finds the next occurrence of the bytes 5A FE F0 0D and leaves the reader
// on its first byte. Returns false when the file ends first.
bool ScanForMagic(ProcRecord* proc) {
  constexpr int16_t kMagicBytes[4] = {0x5A, 0xFE, 0xF0, 0x0D};
  for (;;) {
    int16_t b = GetByte(proc);
    if (b < 0) return false;
    if (b != kMagicBytes[0]) continue;
    int matched = 1;
    while (matched < 4) {
      b = GetByte(proc);
      if (b != kMagicBytes[matched]) break;
      ++matched;
    }
    if (matched == 4) {
      (void)SeekPos(proc, -4, kOriginCurrent);
      return true;
    }
    if (b < 0) return false;
    // The byte that broke the match may itself start the magic.
    if (b == kMagicBytes[0]) UngetByte(proc);
  }
}

// Finds where the chain begins for versions 1..8 from the font table
// fields on; returns false when a magic scan reaches the end of the file.
bool FindChainStartWithFonts(ProcRecord* proc, HeaderFacts* facts) {
  const uint8_t version = proc->version;
  const int32_t fieldsAt = version == 8 ? kFontFieldsVersion8 : kFontFieldsVersion1to7;
  if (facts != nullptr) facts->fontFieldsEnd = fieldsAt + kFontFieldsSize;
  (void)SeekPos(proc, fieldsAt, kOriginStart);
  proc->fontTableType = GetDword(proc);
  proc->fontCount = GetWord(proc);
  (void)GetWord(proc);
  proc->save.fontId = static_cast<uint16_t>(GetByte(proc) & 0xFF);
  uint16_t extension = GetWord(proc);
  if (extension == 0) return true;
  if (version == 1) {
    (void)SeekPos(proc, kVersion1ExtensionSkip, kOriginCurrent);
    return true;
  }
  int32_t skip = version <= 6 ? kExtensionSkipVersion2to6 : kExtensionSkipVersion7to8;
  (void)SeekPos(proc, skip, kOriginCurrent);
  if (facts != nullptr) facts->nEnd = AddPos(CurrentPos(proc), kNSize);
  auto n = static_cast<int16_t>(GetWord(proc));
  (void)SeekPos(proc, int32_t{n} + kSkipAfterN, kOriginCurrent);
  return ScanForMagic(proc);
}

// Indexes the ruler blocks that follow ruler block 1 by sequence number.
// Returns false when a header on the way has the wrong magic.
bool BuildRulerIndex(ProcRecord* proc) {
  proc->rulerBase = proc->header.next;
  int32_t pos = proc->rulerBase;
  int32_t prev = pos;
  // A chain that leads back to a header already visited stops the walk
  // there, as the end of the chain would.
  CycleGuard guard(pos);
  for (;;) {
    (void)SeekPos(proc, pos, kOriginStart);
    if (ReadBlockHeader(proc) == -1) return false;
    const BlockHeader& h = proc->header;
    if (h.type != proc->rulerBlockType || h.sequence >= kRulerTableSize) break;
    proc->rulerTable[h.sequence] = static_cast<uint16_t>(SubPos(pos, proc->rulerBase));
    if (h.next <= 0 || guard.Hop(h.next)) break;
    prev = pos;
    pos = h.next;
  }
  proc->rulerFallback = prev;
  return true;
}

}  // namespace

void ResetForOpen(ProcRecord* proc) {
  ResetByteReader(proc);
  ConnectStream(&proc->rulerStream, &proc->rulerMark, proc->rulerBuffer, kRulerBufferSize);
  ConnectStream(&proc->infoStream, &proc->infoMark, proc->infoBuffer, kInfoBufferSize);
  ConnectStream(&proc->textStream, &proc->save.textMark, proc->textBuffer, kTextBufferSize);
  ConnectStream(&proc->codeStream, &proc->save.codeMark, proc->codeBuffer, kCodeBufferSize);
  for (uint16_t& entry : proc->rulerTable) entry = kRulerNotIndexed;
  ForgetFoundBlocks(proc);
  SetDefaultFormat(proc);
  proc->save.attrFlags = 0;
  proc->save.charHeight = 24;
}

OpenResult ReadDocumentHeader(ProcRecord* proc, HeaderFacts* facts) {
  int16_t b = 0;
  for (int i = 0; i <= 8; ++i) b = GetByte(proc);
  if (facts != nullptr) facts->versionByte = b;
  proc->version = static_cast<uint8_t>(b & 0xFF);
  if (proc->version > kMaxVersion) return OpenResult::kBadVersion;
  // All three bytes are read before they are judged.
  bool zeros = true;
  for (int i = 9; i <= 11; ++i) {
    const int16_t z = GetByte(proc);
    if (z < 0 && facts != nullptr) facts->zerosCut = true;
    zeros = z == 0 && zeros;
  }
  if (!zeros) return OpenResult::kNonZeroBytes;
  for (int i = 12; i <= 17; ++i) (void)GetByte(proc);
  proc->infoBlockType = GetDword(proc);

  if (proc->version == 0) {
    (void)SeekPos(proc, kChainStartVersion0, kOriginStart);
  } else if (!FindChainStartWithFonts(proc, facts)) {
    return OpenResult::kNoChainStart;
  }
  proc->chainStart = CurrentPos(proc);
  return OpenResult::kOpened;
}

void ReadInfoBlock(ProcRecord* proc) {
  uint16_t words[7];
  for (uint16_t& w : words) w = StreamGetWord(proc, &proc->infoStream);
  proc->tabInterval = words[2];
  proc->tabTrim = static_cast<int16_t>(words[4]);
  proc->tabExtent = static_cast<int16_t>(words[0] - words[6]);
  // A block of 50 bytes or less refuses the seek, and the three values are
  // then read from where the seven words ended.
  (void)StreamSeek(proc, &proc->infoStream, kInfoTypesOffset);
  (void)StreamGetDword(proc, &proc->infoStream);
  proc->rulerBlockType = StreamGetDword(proc, &proc->infoStream);
  proc->streamBlockType = StreamGetDword(proc, &proc->infoStream);
}

OpenResult OpenDocument(ProcRecord* proc, HeaderFacts* facts) {
  ResetForOpen(proc);
  const OpenResult header = ReadDocumentHeader(proc, facts);
  if (header != OpenResult::kOpened) return header;
  if (FindBlock(proc, proc->infoBlockType, 1, &proc->infoStream) == -1) {
    return OpenResult::kNoInfoBlock;
  }
  ReadInfoBlock(proc);
  (void)SeekPos(proc, proc->chainStart, kOriginStart);
  if (FindBlock(proc, proc->rulerBlockType, 1, &proc->rulerStream) == -1) {
    return OpenResult::kNoRulerBlock;
  }
  return BuildRulerIndex(proc) ? OpenResult::kOpened : OpenResult::kBadRulerIndex;
}

int16_t Open(LocalRecord* local, void* fileInfo, ProcRecord* proc) {
  if (fileInfo != nullptr) {
    auto* info = static_cast<uint8_t*>(fileInfo);
    for (int i = 0; i < 4; ++i) info[4 + i] = static_cast<uint8_t>(kFileInfoFormat >> (8 * i));
    std::memcpy(info + kFileInfoNameOffset, kOpenedFormatName, sizeof(kOpenedFormatName));
  }
  proc->local = local;
  return OpenDocument(proc, nullptr) == OpenResult::kOpened ? 0 : -1;
}

}  // namespace jw
