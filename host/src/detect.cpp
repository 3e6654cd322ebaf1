// Detection from the header, and the light probe of the block chain.
#include "jwhost/detect.h"

#include <unordered_set>
#include <vector>

#include "jwhost/source.h"

namespace jwhost {

namespace {

// Recognises a document by its fixed header fields, then follows its linked blocks to gather a
// summary. Detect works on bytes in memory and reports a version, a confidence and, where it can,
// the offset of the first block. DetectSource and ProbeDocument feed it the first kDetectBytes of
// a source. ProbeDocument then walks the chain twice: the first pass counts types and finds the
// information block, whose decoded data names the types the second pass looks for. Block data is
// run-length coded and decoded just as far as a caller asks.
constexpr uint8_t kMagic[4] = {0x5A, 0xFE, 0xF0, 0x0D};
// The same four bytes as kMagic, read as a little-endian number by Dword: 5A FE F0 0D gives
// 0x0DF0FE5A.
constexpr uint32_t kMagicValue = 0x0DF0FE5A;
constexpr int kMaxVersion = 8;
constexpr size_t kBlockHeaderSize = 20;
constexpr uint64_t kMaxProbeBlocks = 1u << 20;  // a proven end for damaged chains

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Dword(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool MagicAt(const uint8_t* data, size_t size, int64_t pos) {
  if (pos < 0 || static_cast<uint64_t>(pos) + 4 > size) return false;
  for (int i = 0; i < 4; ++i) {
    if (data[pos + i] != kMagic[i]) return false;
  }
  return true;
}

// Where the font fields of the header begin, by version (1 to 8).
int FontFieldsAt(int version) { return version == 8 ? 298 : 294; }

struct BlockHeader {
  uint32_t magic;
  int32_t next;
  uint32_t type;
  uint16_t flags;
  uint16_t sequence;
  int32_t length;
};

// Fails on a short read as well as on a wrong magic. A short read leaves `h` as it was, so callers
// must not use it after false.
bool ReadHeader(ByteSource& source, int64_t pos, BlockHeader& h) {
  uint8_t b[kBlockHeaderSize];
  if (source.ReadAt(pos, b, sizeof b) != sizeof b) return false;
  h.magic = Dword(b);
  h.next = static_cast<int32_t>(Dword(b + 4));
  h.type = Dword(b + 8);
  h.flags = Word(b + 12);
  h.sequence = Word(b + 14);
  h.length = static_cast<int32_t>(Dword(b + 16));
  return h.magic == kMagicValue;
}

}  // namespace

const char* ConfidenceName(Confidence c) {
  switch (c) {
    case Confidence::kNone:
      return "none";
    case Confidence::kLow:
      return "low";
    case Confidence::kMedium:
      return "medium";
    case Confidence::kHigh:
      return "high";
  }
  return "none";
}

Detection Detect(const uint8_t* data, size_t size) {
  Detection d;
  // Bytes 8 to 11 are read below, so 12 bytes are the least that can be judged.
  if (size < 12) {
    d.reason = size == 0 ? "the file is empty" : "the file is too short for a document header";
    return d;
  }
  if (data[8] > kMaxVersion) {
    d.reason = "header byte 8 (" + std::to_string(data[8]) + ") is not a document version (0 to 8)";
    return d;
  }
  if (data[9] != 0 || data[10] != 0 || data[11] != 0) {
    d.reason = "header bytes 9 to 11 are not zero";
    return d;
  }
  d.version = data[8];
  d.family = true;
  // Low is the floor once the header fits; the branches below raise it when a magic is found or
  // the examined bytes run out.
  d.confidence = Confidence::kLow;

  // Where the chain begins, by the rules of the header.
  int64_t start = -1;     // a fixed chain start
  int64_t scanFrom = -1;  // or the start of the magic scan
  if (d.version == 0) {
    start = 173;
  } else {
    int at = FontFieldsAt(d.version);
    // Eleven bytes reach through the word at offset 9, which decides how the header goes on. For
    // version 8 that means at least 298 + 11 = 309 bytes.
    if (size < static_cast<size_t>(at) + 11) {
      d.reason = "the header fits, but the file ends before its font fields";
      return d;
    }
    int64_t afterExt = at + 11;
    uint16_t ext = Word(data + at + 9);
    if (ext == 0) {
      start = afterExt;
    } else if (d.version == 1) {
      start = afterExt + 64;
    } else {
      int64_t nAt = afterExt + (d.version <= 6 ? 38 : 52);
      if (static_cast<uint64_t>(nAt) + 2 > size) {
        d.reason = "the header fits, but the file ends inside it";
        return d;
      }
      // The length is signed and counted from after its own word. In version 6 it stands at 294 +
      // 11 + 38 = 343, so the scan begins at 343 + 2 + n + 24 = 369 + n; a start made negative by
      // n is raised to 0 below.
      auto n = static_cast<int16_t>(Word(data + nAt));
      scanFrom = nAt + 2 + n + 24;
    }
  }
  if (start >= 0) {
    if (MagicAt(data, size, start)) {
      d.confidence = Confidence::kHigh;
      d.chainStart = start;
      d.reason = "the first block header is at " + std::to_string(start);
    } else if (static_cast<uint64_t>(start) + 4 > size && size >= kDetectBytes) {
      // A full buffer suggests that more of the file may follow, so a missing magic does not count
      // against it here. With a shorter buffer the confidence stays low.
      d.confidence = Confidence::kMedium;
      d.reason = "the header fits; the block chain starts beyond the bytes examined";
    } else {
      d.reason = "the header fits, but no block header stands at " + std::to_string(start);
    }
    return d;
  }
  if (scanFrom < 0) scanFrom = 0;
  for (int64_t p = scanFrom; static_cast<uint64_t>(p) + 4 <= size; ++p) {
    if (MagicAt(data, size, p)) {
      d.confidence = Confidence::kHigh;
      d.chainStart = p;
      d.reason = "the first block header is at " + std::to_string(p);
      return d;
    }
  }
  if (size >= kDetectBytes) {
    d.confidence = Confidence::kMedium;
    d.reason = "the header fits; the block chain starts beyond the bytes examined";
  } else {
    d.reason = "the header fits, but no block header follows it";
  }
  return d;
}

Detection DetectSource(ByteSource& source) {
  std::vector<uint8_t> head(kDetectBytes);
  uint32_t n = source.ReadAt(0, head.data(), static_cast<uint32_t>(head.size()));
  return Detect(head.data(), n);
}

namespace {

// Decodes the run-length coded data at `dataPos` until `length` bytes have
// been produced, the limit is reached or the file ends; stores the bytes in
// `out` when it is given. Returns the number of bytes produced.
uint64_t DecodeData(ByteSource& source, int64_t dataPos, int32_t length, uint64_t limit,
                    std::string* out) {
  // A negative length must stop here, since the cast to unsigned would turn it into a huge one.
  if (length <= 0) return 0;
  uint64_t want = static_cast<uint64_t>(length) < limit ? static_cast<uint64_t>(length) : limit;
  uint64_t produced = 0;
  uint8_t buf[512];
  uint32_t have = 0, at = 0;
  int64_t pos = dataPos;
  // Hands out coded bytes one at a time, refilling in chunks of up to 512, and gives -1 at the end
  // of the file. `pos` is therefore ahead of the byte being decoded.
  auto next = [&]() -> int {
    if (at == have) {
      have = source.ReadAt(pos, buf, sizeof buf);
      pos += have;
      at = 0;
      if (have == 0) return -1;
    }
    return buf[at++];
  };
  auto emit = [&](int byte, uint64_t count) {
    // A run may be longer than what is still wanted; cutting it keeps `produced` from passing
    // `want`, on which this subtraction and the loop rely.
    if (count > want - produced) count = want - produced;
    if (out) out->append(static_cast<size_t>(count), static_cast<char>(byte));
    produced += count;
  };
  while (produced < want) {
    int c = next();
    if (c < 0) break;
    if (c != 0xEE) {
      emit(c, 1);
      continue;
    }
    int g = next();
    if (g < 0) break;
    // 0xEE introduces a run, so a literal 0xEE is stored as EE 00.
    if (g == 0) {
      emit(0xEE, 1);
      continue;
    }
    // The count comes in groups of seven bits, lowest first, with the high bit set on each group
    // that has a successor. EE 85 01 41 gives 5 + (1 << 7) = 133 copies of 0x41.
    uint32_t count = 0;
    int shift = 0;
    while (g >= 0 && (g & 0x80) && shift < 32) {
      count += static_cast<uint32_t>(g & 0x7F) << shift;
      shift += 7;
      g = next();
    }
    if (g < 0) break;
    if (shift < 32) count += static_cast<uint32_t>(g) << shift;
    int r = next();
    if (r < 0) break;
    auto signedCount = static_cast<int32_t>(count);
    // A count of zero, or one that turns negative as a signed number, produces nothing, though its
    // fill byte has been consumed.
    if (signedCount > 0) emit(r, static_cast<uint64_t>(signedCount));
  }
  return produced;
}

}  // namespace

// The result is shorter than `want` when the block or the file ends first, so callers check its
// size before reading fields.
std::string DecodeBlockData(ByteSource& source, int64_t dataPos, int32_t length, size_t want) {
  std::string out;
  DecodeData(source, dataPos, length, want, &out);
  return out;
}

Probe ProbeDocument(ByteSource& source) {
  Probe p;
  std::vector<uint8_t> head(kDetectBytes);
  uint32_t n = source.ReadAt(0, head.data(), static_cast<uint32_t>(head.size()));
  p.detection = Detect(head.data(), n);
  if (!p.detection.family) return p;
  if (n >= 22) p.infoBlockType = Dword(head.data() + 18);
  // Version 0 has no font fields, and its chain starts at 173, before the offsets used here.
  if (p.detection.version >= 1) {
    size_t at = static_cast<size_t>(FontFieldsAt(p.detection.version));
    if (n >= at + 9) {
      p.hasFontFields = true;
      p.fontTableType = Dword(head.data() + at);
      p.fontCount = Word(head.data() + at + 4);
      p.defaultFont = head[at + 8];
    }
  }
  if (p.detection.chainStart < 0) {
    p.chainEnd = "no block chain found";
    return p;
  }

  // Walk the chain, with a proven end: positions are remembered, and the
  // walk stops at a repeat or after kMaxProbeBlocks blocks.
  struct Found {
    int64_t pos;
    BlockHeader h;
  };
  std::vector<Found> info;
  std::unordered_set<int64_t> seen;
  int64_t pos = p.detection.chainStart;
  BlockHeader h{};
  for (;;) {
    if (!ReadHeader(source, pos, h)) {
      p.chainEnd = "no block header at " + std::to_string(pos);
      // Tells a file that ends before a full header from a link to bytes that are no block.
      p.chainCut = pos + static_cast<int64_t>(kBlockHeaderSize) > source.Size();
      break;
    }
    // A block whose data starts past the end of the file was cut off.
    if ((h.flags & 0x8000) && h.length > 0 &&
        pos + static_cast<int64_t>(kBlockHeaderSize) >= source.Size()) {
      p.chainCut = true;
    }
    ++p.blockCount;
    ++p.typeCounts[h.type];
    if (h.type == p.infoBlockType && h.sequence == 1 && !p.infoFound) {
      p.infoFound = true;
      info.push_back({pos, h});
    }
    if (h.next < 1) {
      p.chainEnd = "end of the chain";
      // A file cut inside the last block's data: its decoding ends early.
      if ((h.flags & 0x8000) && h.length > 0 &&
          DecodeData(source, pos + static_cast<int64_t>(kBlockHeaderSize), h.length, UINT64_MAX,
                     nullptr) < static_cast<uint64_t>(h.length)) {
        p.chainCut = true;
      }
      break;
    }
    if (!seen.insert(pos).second || p.blockCount >= kMaxProbeBlocks) {
      p.chainEnd = "the chain leads back to a block already visited";
      break;
    }
    pos = h.next;
  }
  if (!p.infoFound) return p;

  const BlockHeader& ih = info.front().h;
  std::string data =
      (ih.flags & 0x8000) ? DecodeBlockData(source, info.front().pos + 20, ih.length, 62) : "";
  // Each field is read once the decoded data covers it: the word at 4 needs 6 bytes, the type at
  // 58 needs 62.
  if (data.size() >= 6) p.tabInterval = Word(reinterpret_cast<const uint8_t*>(data.data()) + 4);
  if (data.size() >= 62) {
    auto* d = reinterpret_cast<const uint8_t*>(data.data());
    p.rulerBlockType = Dword(d + 54);
    p.streamBlockType = Dword(d + 58);
  }
  // Looking the type up first keeps operator[] from adding an empty entry to the counts.
  if (p.typeCounts.count(p.rulerBlockType)) p.rulerCount = p.typeCounts[p.rulerBlockType];

  // Second pass for the blocks whose types the information block named.
  seen.clear();
  pos = p.detection.chainStart;
  // A second walk is needed because the information block may come after the blocks it names. The
  // first pass's block count bounds it.
  for (uint64_t i = 0; i < p.blockCount && ReadHeader(source, pos, h); ++i) {
    if (h.type == p.rulerBlockType && h.sequence == 1) p.rulerFound = true;
    if (h.type == p.fontTableType && h.sequence == 1) p.fontTableFound = true;
    if (h.type == p.streamBlockType && h.sequence == 1 && !p.directoryFound) {
      p.directoryFound = true;
      std::string words = (h.flags & 0x8000) ? DecodeBlockData(source, pos + 20, h.length, 10) : "";
      if (words.size() >= 10) {
        auto* d = reinterpret_cast<const uint8_t*>(words.data());
        p.textBlockCount = static_cast<int16_t>(Word(d + 4));
        p.codeBlockCount = static_cast<int16_t>(Word(d + 8));
      }
    }
    if (h.next < 1 || !seen.insert(pos).second) break;
    pos = h.next;
  }
  return p;
}

}  // namespace jwhost
