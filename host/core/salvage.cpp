// The survey of a cut or damaged document and the salvage read.
#include "core/salvage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_set>

#include "core/format_record.h"
#include "decode/decode.h"
#include "jwhost/encoding.h"
#include "jwhost/error.h"
#include "jwhost/limits.h"
#include "jwhost/reader.h"

namespace jwhost {

namespace {

constexpr uint8_t kMagicBytes[4] = {0x5A, 0xFE, 0xF0, 0x0D};
constexpr int64_t kHeaderSize = jw::kBlockHeaderSize;
// A document lists at most 32767 text and 32767 code blocks (signed 16-bit
// counts), beside a few hundred others: the walk keeps no more than this.
constexpr size_t kMaxSurveyBlocks = size_t{1} << 17;
// The least chain start of each kind of header: where the chain begins when
// the extension word is 0 (a scan begins later still).
int64_t LeastChainStart(int version) { return version == 0 ? 173 : version == 8 ? 309 : 305; }

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// The first position at or after `from` (and before `size`) where the four
// magic bytes stand and a whole header fits whose type `plausible` accepts;
// -1 when there is none. Reads the file a window at a time.
template <typename Plausible>
int64_t ScanForHeader(ByteSource& source, int64_t from, int64_t size, Plausible plausible) {
  // Windows of 1 KiB, doubling to 64 KiB: the next header is most often near.
  constexpr uint32_t kLargest = 64 * 1024;
  uint32_t window = 1024;
  std::vector<uint8_t> bytes(window + kHeaderSize);
  for (int64_t at = from; at + kHeaderSize <= size;) {
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(window + kHeaderSize, size - at));
    if (bytes.size() < want) bytes.resize(want);
    const uint32_t got = source.ReadAt(at, bytes.data(), want);
    if (got < kHeaderSize) return -1;
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + got - kHeaderSize + 1;  // a header must fit
    for (const uint8_t* q = p; q < end;) {
      q = static_cast<const uint8_t*>(std::memchr(q, kMagicBytes[0], static_cast<size_t>(end - q)));
      if (q == nullptr) break;
      if (std::memcmp(q, kMagicBytes, 4) == 0) {
        const uint32_t type =
            uint32_t{q[8]} | uint32_t{q[9]} << 8 | uint32_t{q[10]} << 16 | uint32_t{q[11]} << 24;
        if (plausible(type)) return at + (q - p);
      }
      ++q;
    }
    if (got < want) return -1;
    at += got - kHeaderSize + 1;
    window = std::min(window * 2, kLargest);
  }
  return -1;
}

// Decodes the data of block `b` with the filter's coded stream, to its end or
// to where it runs into `b.limit` or past the end of the file, and notes how
// far it goes. Runs that go on past the buffer are skipped by a seek (a run
// is one element however many bytes it makes). Where the file ends inside
// the data, the buffer that met the end is decoded again a byte at a time, so
// that `available` counts the bytes of whole elements only.
void MeasureData(FormatRecord& rec, SurveyBlock& b, int64_t eof) {
  b.end = b.pos + kHeaderSize;
  b.available = 0;
  if ((b.flags & jw::kBlockHasData) == 0 || b.length <= 0) return;
  ProcRecord* proc = rec.proc();
  jw::CodedStream s{};
  jw::StreamMark mark{};
  uint8_t buffer[jw::kTextBufferSize];
  jw::ConnectStream(&s, &mark, buffer, jw::kTextBufferSize);
  jw::StreamStart(&s, static_cast<int32_t>(b.pos + kHeaderSize), b.length);
  rec.TakeEnd();
  bool fine = false;  // a byte at a time, after the end was met
  jw::CodedStream before = s;
  for (;;) {
    before = s;
    const int16_t first = jw::StreamRefill(proc, &s);
    // The end of the file (or of what may be data in it) was met.
    if (rec.TakeEnd() || s.codedPos > eof) {
      if (!fine) {
        fine = true;
        s = before;
        s.capacity = 1;
        continue;
      }
      b.available = static_cast<int32_t>(static_cast<int64_t>(before.base) + before.filled);
      b.end = eof;
      b.state = b.limit >= eof ? SurveyBlock::State::kCut : SurveyBlock::State::kDamaged;
      return;
    }
    if (first < 0) break;  // the data has ended
    if (s.codedPos > b.limit) {
      b.end = s.codedPos;
      b.available = static_cast<int32_t>(static_cast<int64_t>(s.base) + s.filled);
      b.state = SurveyBlock::State::kDamaged;
      return;
    }
    if (s.runCount > 0) {
      if (s.runCount >= s.remaining) break;  // the run makes the rest of the block
      const int64_t to = static_cast<int64_t>(s.base) + s.filled + s.runCount;
      if (jw::StreamSeek(proc, &s, static_cast<int32_t>(to)) != 0) break;
    }
  }
  b.end = s.codedPos;
  b.available = b.length;
  if (b.end > b.limit) b.state = SurveyBlock::State::kDamaged;
}

// Where a block header that the file's end cuts short begins (its magic, or
// the first bytes of it, run to the end of the file); the size when there is
// none. Data cannot run into it.
template <typename Plausible>
int64_t CutHeaderAtEnd(ByteSource& source, int64_t size, Plausible plausible) {
  uint8_t tail[kHeaderSize + 3];
  const int64_t from = std::max<int64_t>(0, size - (kHeaderSize - 1));
  const uint32_t n = source.ReadAt(from, tail, static_cast<uint32_t>(size - from));
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t left = n - k;
    if (std::memcmp(tail + k, kMagicBytes, std::min<uint32_t>(left, 4)) != 0) continue;
    if (left >= 12) {
      const uint8_t* q = tail + k;
      const uint32_t type =
          uint32_t{q[8]} | uint32_t{q[9]} << 8 | uint32_t{q[10]} << 16 | uint32_t{q[11]} << 24;
      if (!plausible(type)) continue;
    }
    return from + k;
  }
  return size;
}

std::string BlockName(const Survey& s, size_t index) {
  const SurveyBlock& b = s.blocks[index];
  std::string what = "block " + std::to_string(index + 1) + " (at byte " + std::to_string(b.pos) +
                     ", type " + Hex(b.type) + ", sequence " + std::to_string(b.sequence) + ")";
  return what;
}

// The finding of a survey whose walk is done: the cut, or the first listed
// text or code block that the filter cannot read whole.
void Judge(Survey& s) {
  if (!s.finding.empty()) return;
  if (!s.directoryRead) return;
  auto check = [&s](uint16_t sequence, const char* list, size_t entry) {
    const SurveyBlock* b = s.Find(s.streamBlockType, sequence);
    const std::string name = std::string(list) + " block " + std::to_string(entry + 1) +
                             " (sequence " + std::to_string(sequence);
    std::string what;
    if (b == nullptr) {
      what = name + ") is not found" +
             (s.skips.empty() ? std::string(" in the block chain") : ": " + s.skips.front().why);
    } else if (b->state == SurveyBlock::State::kDamaged) {
      what = "the data of " + name + ", at byte " + std::to_string(b->pos) + ") runs " +
             (b->limit >= s.size ? "past the end of the file"
                                 : "into the block header at byte " + std::to_string(b->limit)) +
             " (" + std::to_string(b->length) + " bytes decoded, as its header says)";
    } else if (b->scanned) {
      what = name + ", at byte " + std::to_string(b->pos) +
             ") lies beyond a break in the block chain: " + s.skips.front().why;
    } else {
      return false;
    }
    s.kind = ErrorKind::kDamagedBlock;
    s.finding = "the document is damaged: " + what;
    return true;
  };
  for (size_t i = 0; i < s.textList.size(); ++i) {
    if (check(s.textList[i], "text", i)) return;
  }
  for (size_t i = 0; i < s.codeList.size(); ++i) {
    if (check(s.codeList[i].first, "code", i)) return;
  }
}

// The directory's words and list entries, read as the section start and the
// loads of the text and code blocks read them (infoStream on the block).
void ReadDirectory(FormatRecord& rec, Survey& s) {
  const SurveyBlock* dir = s.Find(s.streamBlockType, 1);
  if (dir == nullptr || dir->state == SurveyBlock::State::kDamaged || dir->available < 10) return;
  ProcRecord* proc = rec.proc();
  jw::CodedStream* info = &proc->infoStream;
  jw::StreamStart(info, static_cast<int32_t>(dir->pos + kHeaderSize), dir->available);
  (void)jw::StreamGetWord(proc, info);
  const auto textListPos = static_cast<int16_t>(jw::StreamGetWord(proc, info));
  const auto textCount = static_cast<int16_t>(jw::StreamGetWord(proc, info));
  const auto codeListPos = static_cast<int16_t>(jw::StreamGetWord(proc, info));
  const auto codeCount = static_cast<int16_t>(jw::StreamGetWord(proc, info));
  constexpr int32_t kEntry = 10;
  for (int32_t i = 0; i < textCount; ++i) {
    const int32_t at = int32_t{textListPos} + i * kEntry;
    if (at < 0 || at + 2 > dir->available) break;
    (void)jw::StreamSeek(proc, info, at);
    s.textList.push_back(jw::StreamGetWord(proc, info));
  }
  for (int32_t i = 0; i < codeCount; ++i) {
    const int32_t at = int32_t{codeListPos} + i * kEntry;
    if (at < 0 || at + 6 > dir->available) break;
    (void)jw::StreamSeek(proc, info, at);
    const uint16_t sequence = jw::StreamGetWord(proc, info);
    (void)jw::StreamGetWord(proc, info);
    s.codeList.emplace_back(sequence, static_cast<int16_t>(jw::StreamGetWord(proc, info)));
  }
  s.directoryRead = true;
}

// Marks the blocks of the stream whose sequence numbers ascend in the order
// of the walk, as the format has them: the longest ascending run of numbers
// that the walk can pick. Of several blocks with the same number, the one
// that stands where the directory's lists put that number is taken.
void MarkOrder(Survey& s) {
  for (SurveyBlock& b : s.blocks) b.inOrder = true;
  if (!s.infoRead) return;
  std::vector<SurveyBlock*> st;
  for (SurveyBlock& b : s.blocks) {
    if (b.type == s.streamBlockType && b.sequence > 1) st.push_back(&b);
  }
  // The longest strictly ascending subsequence (patience sorting).
  std::vector<size_t> tails, prev(st.size(), SIZE_MAX);
  for (size_t i = 0; i < st.size(); ++i) {
    auto at = std::lower_bound(tails.begin(), tails.end(), st[i]->sequence,
                               [&st](size_t t, uint16_t v) { return st[t]->sequence < v; });
    if (at != tails.begin()) prev[i] = *(at - 1);
    if (at == tails.end()) {
      tails.push_back(i);
    } else {
      *at = i;
    }
  }
  std::vector<bool> keep(st.size(), false);
  for (size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = prev[i]) {
    keep[i] = true;
  }
  std::vector<uint16_t> listed(s.textList.begin(), s.textList.end());
  for (const auto& [sequence, count] : s.codeList) listed.push_back(sequence);
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  // Of several blocks with the same number, the one that stands where the
  // lists put that number is taken.
  std::map<uint16_t, int> copies;
  for (const SurveyBlock* b : st) ++copies[b->sequence];
  for (size_t i = 0; i < st.size(); ++i) {
    if (copies[st[i]->sequence] > 1) {
      keep[i] = i < listed.size() && listed[i] == st[i]->sequence;
    }
  }
  // A block kept must leave room, between the block kept before it and
  // itself, for the listed blocks that would lie between them and that the
  // walk did not find (20 bytes each at least): a damaged sequence number can
  // land far ahead, on the number of a block that the file no longer holds.
  std::vector<uint16_t> absent;
  {
    std::vector<uint16_t> walked;
    walked.reserve(st.size());
    for (const SurveyBlock* b : st) walked.push_back(b->sequence);
    std::sort(walked.begin(), walked.end());
    std::set_difference(listed.begin(), listed.end(), walked.begin(), walked.end(),
                        std::back_inserter(absent));
  }
  const SurveyBlock* kept = nullptr;
  for (size_t i = 0; i < st.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != nullptr && st[i]->pos >= kept->end) {
      const auto from = std::upper_bound(absent.begin(), absent.end(), kept->sequence);
      const auto to = std::lower_bound(absent.begin(), absent.end(), st[i]->sequence);
      const int64_t between = to > from ? to - from : 0;
      if (st[i]->pos - kept->end < between * kHeaderSize) {
        keep[i] = false;
        continue;
      }
    }
    kept = st[i];
  }
  for (size_t i = 0; i < st.size(); ++i) st[i]->inOrder = keep[i];
}

void CutAt(Survey& s, size_t blockNumber, int64_t needs, const std::string& where) {
  s.cut = true;
  s.kind = ErrorKind::kTruncated;
  s.needs = std::max(needs, s.size + 1);
  s.finding = "the file ends at byte " + std::to_string(s.size) + ", inside " +
              (blockNumber == 0 ? where : "block " + std::to_string(blockNumber)) +
              "; the document needs at least " + std::to_string(s.needs) + " bytes";
}

void Walk(FormatRecord& rec, ByteSource& source, Survey& s) {
  ProcRecord* proc = rec.proc();
  const int64_t size = s.size;
  auto plausible = [&s](uint32_t type) {
    if (!s.infoRead) return true;
    return type == s.infoBlockType || type == s.rulerBlockType || type == s.streamBlockType ||
           type == s.fontTableType;
  };
  std::unordered_set<int64_t> seen;
  const int64_t cutHeader = CutHeaderAtEnd(source, size, plausible);
  int64_t watermark = s.chainStart;  // the scans never look at a byte twice
  int64_t pos = s.chainStart;
  // Where the walk goes on when the chain breaks after the block last read.
  // The header found first after `from` that the walk has not visited.
  auto scan = [&](int64_t from, std::string why) -> int64_t {
    from = std::max(from, watermark);
    int64_t found = -1;
    for (int64_t at = from; at < size;) {
      found = ScanForHeader(source, at, size, plausible);
      if (found < 0) break;
      watermark = found + 1;
      if (seen.count(found) == 0) break;
      at = found + 1;
      found = -1;
    }
    s.skips.push_back({from, found < 0 ? size : found, std::move(why)});
    return found;
  };
  int64_t resume = s.chainStart + 1;  // where the chain would go on after the block last read
  while (pos >= 0) {
    if (!seen.insert(pos).second) break;  // a scan never finds a header twice; only a hop does
    if (pos > std::numeric_limits<int32_t>::max() - kHeaderSize) break;  // beyond the format
    if (s.blocks.size() >= kMaxSurveyBlocks) {
      s.skips.push_back({pos, size, "more blocks than a document can list; the walk stops"});
      return;
    }
    if (pos + kHeaderSize > size) {
      CutAt(s, s.blocks.size() + 1, pos + kHeaderSize, "");
      return;
    }
    (void)jw::SeekPos(proc, static_cast<int32_t>(pos), jw::kOriginStart);
    if (jw::ReadBlockHeader(proc) != 1) {
      pos = scan(resume, "no block header at byte " + std::to_string(pos));
      if (pos >= 0) continue;
      break;
    }
    SurveyBlock b;
    const jw::BlockHeader& h = proc->header;
    b.pos = pos;
    b.type = h.type;
    b.sequence = h.sequence;
    b.flags = h.flags;
    b.length = h.length;
    b.next = h.next;
    b.scanned = !s.skips.empty();
    const int64_t after = ScanForHeader(source, pos + kHeaderSize, size, plausible);
    // With no whole header after it, the block's data ends at the latest
    // where a header that the file's end cuts short begins.
    const int64_t eof = after < 0 && cutHeader > pos ? cutHeader : size;
    b.limit = after < 0 ? eof : after;
    MeasureData(rec, b, eof);
    s.blocks.push_back(b);
    if (b.state == SurveyBlock::State::kCut) {
      // The next block's header, when it names one, lies past the cut too.
      CutAt(s, s.blocks.size(), b.next > b.pos ? int64_t{b.next} + kHeaderSize : size + 1, "");
      return;
    }
    resume = b.state == SurveyBlock::State::kWhole ? b.end : b.pos + kHeaderSize;
    if (b.next < 1) {
      // The end of the chain; a block that follows it in the file would be
      // lost with it, but only listed blocks count (Judge).
      if (b.state == SurveyBlock::State::kWhole) return;
      pos = scan(resume, "the chain ends at " + BlockName(s, s.blocks.size() - 1));
      continue;
    }
    const int64_t next = b.next;
    if (next + kHeaderSize > size) {
      if (after < 0) {  // no whole header follows in the file: the rest is cut off
        CutAt(s, s.blocks.size() + 1, next + kHeaderSize, "");
        return;
      }
      pos = scan(resume, BlockName(s, s.blocks.size() - 1) + " names the next block at byte " +
                             std::to_string(next) + ", past the end of the file");
      continue;
    }
    if (seen.count(next) != 0) {
      pos = scan(resume, "the chain leads back from " + BlockName(s, s.blocks.size() - 1) +
                             " to a block already visited");
      continue;
    }
    pos = next;
  }
}

}  // namespace

const SurveyBlock* Survey::Find(uint32_t type, uint16_t sequence) const {
  if (!indexed_) return Scan(type, sequence);
  const auto it = index_.find(Key(type, sequence));
  return it == index_.end() || it->second == kNone ? nullptr : &blocks[it->second];
}

void Survey::IndexBlocks() {
  // Scan's rule in one pass: per number, the first readable block in order
  // unless a second one is, else the first damaged one.
  struct Seen {
    size_t readable = kNone;
    size_t damaged = kNone;
    int readableCount = 0;
  };
  std::unordered_map<uint64_t, Seen> seen;
  seen.reserve(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const SurveyBlock& b = blocks[i];
    Seen& k = seen[Key(b.type, b.sequence)];
    if (b.state == SurveyBlock::State::kDamaged) {
      if (k.damaged == kNone) k.damaged = i;
    } else if (b.inOrder) {
      if (k.readable == kNone) k.readable = i;
      ++k.readableCount;
    }
  }
  index_.clear();
  index_.reserve(seen.size());
  for (const auto& [key, k] : seen) {
    index_.emplace(key, k.readableCount > 1 ? kNone : k.readable != kNone ? k.readable : k.damaged);
  }
  indexed_ = true;
}

const SurveyBlock* Survey::Scan(uint32_t type, uint16_t sequence) const {
  // A block of the stream whose sequence number breaks their ascending order
  // (a damaged number) is not taken; of two readable blocks with the same
  // number, neither is.
  const SurveyBlock* readable = nullptr;
  const SurveyBlock* damaged = nullptr;
  int readableCount = 0;
  for (const SurveyBlock& b : blocks) {
    if (b.type != type || b.sequence != sequence) continue;
    if (b.state == SurveyBlock::State::kDamaged) {
      if (damaged == nullptr) damaged = &b;
      continue;
    }
    if (!b.inOrder) continue;
    if (readable == nullptr) readable = &b;
    ++readableCount;
  }
  if (readableCount > 1) return nullptr;
  return readable != nullptr ? readable : damaged;
}

bool Survey::Salvageable() const {
  if (!family || !infoRead) return false;
  const SurveyBlock* info = Find(infoBlockType, 1);
  return info != nullptr && info->state == SurveyBlock::State::kWhole;
}

Survey SurveyDocument(ByteSource& source) {
  Survey s;
  s.size = source.Size();
  FormatRecord rec(source);
  ProcRecord* proc = rec.proc();
  jw::HeaderFacts facts;
  const jw::OpenResult opened = jw::OpenDocument(proc, &facts);
  if (opened == jw::OpenResult::kBadVersion || opened == jw::OpenResult::kNonZeroBytes) {
    rec.RethrowFailure();
    return s;
  }
  s.family = true;
  const int version = proc->version;
  if (facts.fontFieldsEnd > s.size || facts.nEnd > s.size ||
      (opened == jw::OpenResult::kNoChainStart &&
       s.size < LeastChainStart(version) + kHeaderSize)) {
    // Where the chain starts is not known when the extension word is cut off.
    const int64_t start = facts.fontFieldsEnd > s.size
                              ? LeastChainStart(version)
                              : std::max<int64_t>(LeastChainStart(version), facts.nEnd);
    CutAt(s, 0, start + kHeaderSize, "the document's header");
    rec.RethrowFailure();
    return s;
  }
  if (opened == jw::OpenResult::kNoChainStart) {
    rec.RethrowFailure();
    return s;
  }
  s.chainStart = proc->chainStart;
  s.infoBlockType = proc->infoBlockType;
  if (version >= 1) {
    s.fontTableType = proc->fontTableType;
    s.defaultFont = static_cast<uint8_t>(proc->save.fontId);
  }
  if (opened != jw::OpenResult::kNoInfoBlock) {
    s.infoRead = true;
    s.rulerBlockType = proc->rulerBlockType;
    s.streamBlockType = proc->streamBlockType;
    s.tabInterval = proc->tabInterval;
  }
  Walk(rec, source, s);
  if (s.infoRead) ReadDirectory(rec, s);
  MarkOrder(s);
  s.IndexBlocks();
  Judge(s);
  rec.RethrowFailure();
  return s;
}

std::string GroupedNumber(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// --- the salvage read ----------------------------------------------------------

namespace {

// The document as the filter is to read it: the file's own bytes, the `next`
// and `length` fields of the blocks kept rewritten, and a stream directory
// of its own after the end of the file.
class RepairedSource final : public ByteSource {
 public:
  explicit RepairedSource(ByteSource& base) : base_(base), size_(base.Size()) {
    name_ = base.name();
  }
  void PatchDword(int64_t pos, uint32_t value) { patches_[pos] = value; }
  void Append(const std::vector<uint8_t>& bytes) {
    tail_.insert(tail_.end(), bytes.begin(), bytes.end());
  }
  int64_t Size() const override { return size_ + static_cast<int64_t>(tail_.size()); }
  uint32_t ReadAt(int64_t pos, void* buffer, uint32_t size) override {
    if (pos < 0 || pos >= Size()) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    if (pos < size_) {
      got = base_.ReadAt(pos, out, static_cast<uint32_t>(std::min<int64_t>(size, size_ - pos)));
    }
    if (pos + got >= size_ && got < size) {
      const int64_t from = pos + got - size_;
      const int64_t n = std::min<int64_t>(size - got, static_cast<int64_t>(tail_.size()) - from);
      if (n > 0) {
        std::memcpy(out + got, tail_.data() + from, static_cast<size_t>(n));
        got += static_cast<uint32_t>(n);
      }
    }
    for (auto it = patches_.lower_bound(pos - 3); it != patches_.end() && it->first < pos + got;
         ++it) {
      for (int i = 0; i < 4; ++i) {
        const int64_t at = it->first + i;
        if (at >= pos && at < pos + got) {
          out[at - pos] = static_cast<uint8_t>(it->second >> (8 * i));
        }
      }
    }
    return got;
  }

 private:
  ByteSource& base_;
  int64_t size_;
  std::map<int64_t, uint32_t> patches_;
  std::vector<uint8_t> tail_;
};

void PutWord(std::vector<uint8_t>& v, uint16_t w) {
  v.push_back(static_cast<uint8_t>(w));
  v.push_back(static_cast<uint8_t>(w >> 8));
}
void PutDword(std::vector<uint8_t>& v, uint32_t d) {
  PutWord(v, static_cast<uint16_t>(d));
  PutWord(v, static_cast<uint16_t>(d >> 16));
}

// Passes the filter's reading of the repaired document on, but for its end,
// and says once what it has passed.
class ForwardSink final : public ModelSink {
 public:
  ForwardSink(ModelSink& out, int64_t truncatedAt) : out_(out), truncatedAt_(truncatedAt) {}
  void StartDocument(const DocumentInfo& info) override {
    if (started_) return;
    started_ = true;
    DocumentInfo i = info;
    i.truncatedAt = truncatedAt_;
    out_.StartDocument(i);
  }
  void StartSection() override {
    if (section_) return;
    section_ = true;
    out_.StartSection();
  }
  void Font(const FontEntry& f) override {
    if (fontsDone_) return;
    fonts_.push_back(f);
    out_.Font(f);
  }
  // The name of font `number` in the font table reported, or null.
  const std::string* FontName(uint32_t number) const {
    for (const FontEntry& f : fonts_) {
      if (f.number == number) return &f.name;
    }
    return nullptr;
  }
  void OpenParagraph(const ParagraphFormat& f) override {
    fontsDone_ = true;
    out_.OpenParagraph(f);
  }
  void OpenSpan(const CharFormat& c, const std::string* font) override { out_.OpenSpan(c, font); }
  void Text(std::string_view t) override { out_.Text(t); }
  void Tab() override { out_.Tab(); }
  void LineBreak() override { out_.LineBreak(); }
  void PageBreak() override { out_.PageBreak(); }
  void Field(FieldKind k) override { out_.Field(k); }
  void CloseSpan() override { out_.CloseSpan(); }
  void CloseParagraph() override { out_.CloseParagraph(); }
  void EndDocument(uint64_t) override {}
  uint64_t Produced() const override { return out_.Produced(); }

  bool started() const { return started_; }
  bool section() const { return section_; }
  void EndFonts() { fontsDone_ = true; }

 private:
  ModelSink& out_;
  std::vector<FontEntry> fonts_;
  int64_t truncatedAt_;
  bool started_ = false;
  bool section_ = false;
  bool fontsDone_ = false;
};

bool Readable(const SurveyBlock* b) {
  return b != nullptr && (b->state == SurveyBlock::State::kWhole ||
                          (b->state == SurveyBlock::State::kCut && b->available > 0));
}

// The repaired document, or false when the filter cannot read any of the
// text with its codes (then `textPrefix` is 0).
bool Repair(const Survey& s, RepairedSource& out, size_t& textPrefix, bool headOnly = false) {
  textPrefix = 0;
  if (!s.infoRead || s.blocks.empty()) return false;
  if (!s.directoryRead && !headOnly) return false;
  const uint32_t st = s.streamBlockType;
  std::vector<const SurveyBlock*> text, code;
  std::vector<int16_t> counts;
  for (uint16_t seq : headOnly ? std::vector<uint16_t>{} : s.textList) {
    const SurveyBlock* b = s.Find(st, seq);
    if (!Readable(b) || b->sequence <= 1) break;
    text.push_back(b);
    if (b->state == SurveyBlock::State::kCut) break;
  }
  for (const auto& [seq, count] :
       headOnly ? std::vector<std::pair<uint16_t, int16_t>>{} : s.codeList) {
    const SurveyBlock* b = s.Find(st, seq);
    if (!Readable(b) || b->sequence <= 1) break;
    code.push_back(b);
    counts.push_back(b->state == SurveyBlock::State::kCut
                         ? static_cast<int16_t>(std::min<int32_t>(count, b->available / 4))
                         : count);
    if (b->state == SurveyBlock::State::kCut) break;
  }
  if ((text.empty() || code.empty()) && !headOnly) return false;
  // The blocks before the directory: the whole ones of the document's types
  // other than the stream's, in the order of the walk, beginning at the
  // chain start.
  std::vector<const SurveyBlock*> chain;
  for (const SurveyBlock& b : s.blocks) {
    if (b.state != SurveyBlock::State::kWhole || b.type == st) continue;
    if (b.type != s.infoBlockType && b.type != s.rulerBlockType && b.type != s.fontTableType) {
      continue;
    }
    chain.push_back(&b);
  }
  if (chain.empty() || chain.front()->pos != s.chainStart) return false;
  if (headOnly) {
    for (size_t i = 0; i < chain.size(); ++i) {
      const int64_t next = i + 1 < chain.size() ? chain[i + 1]->pos : 0;
      out.PatchDword(chain[i]->pos + 4, static_cast<uint32_t>(next));
    }
    return true;
  }
  std::vector<const SurveyBlock*> streams = text;
  streams.insert(streams.end(), code.begin(), code.end());
  std::sort(streams.begin(), streams.end(),
            [](const SurveyBlock* a, const SurveyBlock* b) { return a->sequence < b->sequence; });
  for (size_t i = 1; i < streams.size(); ++i) {
    if (streams[i]->sequence == streams[i - 1]->sequence) return false;
  }
  if (s.size + 4096 > std::numeric_limits<int32_t>::max()) return false;

  // The directory: the five words, then the two lists.
  std::vector<uint8_t> dir;
  PutWord(dir, 0);
  PutWord(dir, 10);
  PutWord(dir, static_cast<uint16_t>(text.size()));
  PutWord(dir, static_cast<uint16_t>(10 + 10 * text.size()));
  PutWord(dir, static_cast<uint16_t>(code.size()));
  for (const SurveyBlock* b : text) {
    PutWord(dir, b->sequence);
    for (int i = 0; i < 8; ++i) dir.push_back(0);
  }
  for (size_t i = 0; i < code.size(); ++i) {
    PutWord(dir, code[i]->sequence);
    PutWord(dir, 0);
    PutWord(dir, static_cast<uint16_t>(counts[i]));
    PutDword(dir, 0);
  }
  // The code list's position and both counts are signed 16-bit words.
  if (10 + 10 * text.size() > 32767 || code.size() > 32767) return false;
  const int64_t dirPos = s.size;
  std::vector<uint8_t> block(kMagicBytes, kMagicBytes + 4);
  PutDword(block, static_cast<uint32_t>(streams.front()->pos));
  PutDword(block, st);
  PutWord(block, jw::kBlockHasData);
  PutWord(block, 1);
  PutDword(block, static_cast<uint32_t>(dir.size()));
  for (uint8_t byte : dir) {  // coded: every byte a literal, the escape byte escaped
    block.push_back(byte);
    if (byte == jw::kRunEscape) block.push_back(0);
  }
  out.Append(block);
  for (size_t i = 0; i < chain.size(); ++i) {
    const int64_t next = i + 1 < chain.size() ? chain[i + 1]->pos : dirPos;
    out.PatchDword(chain[i]->pos + 4, static_cast<uint32_t>(next));
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    const int64_t next = i + 1 < streams.size() ? streams[i + 1]->pos : 0;
    out.PatchDword(streams[i]->pos + 4, static_cast<uint32_t>(next));
    if (streams[i]->state == SurveyBlock::State::kCut) {
      out.PatchDword(streams[i]->pos + 16, static_cast<uint32_t>(streams[i]->available));
    }
  }
  textPrefix = text.size();
  return true;
}

// Writes the text blocks that the filter does not read, without their
// codes, and the gaps between them.
class CodelessWriter {
 public:
  CodelessWriter(ModelSink& sink, const CharDecoder& decoder, uint64_t maxOutput, uint64_t counted,
                 uint32_t font, const std::string* fontName)
      : sink_(sink),
        decoder_(decoder),
        maxOutput_(maxOutput),
        bytes_(counted),
        fontName_(fontName) {
    chars_.font = font;
  }

  // The text of block `b` from decoded offset `from` on.
  void Block(FormatRecord& rec, const SurveyBlock& b, int32_t from = 0) {
    ProcRecord* proc = rec.proc();
    jw::CodedStream* s = &proc->textStream;
    jw::StreamStart(s, static_cast<int32_t>(b.pos + kHeaderSize), b.available);
    if (from > 0 && jw::StreamSeek(proc, s, from) != 0) return;
    for (int16_t c; (c = jw::StreamGetByte(proc, s)) >= 0;) {
      if (c == 13) {
        EndParagraph();
      } else if (c == 9) {
        Begin();
        Flush();
        sink_.Tab();
        Count(1);
      } else if (c >= 32) {
        Begin();
        const CharDecoder::Sequence& seq = decoder_.Lookup(static_cast<uint8_t>(c));
        piece_.append(reinterpret_cast<const char*>(seq.bytes), seq.length);
        if (++pieceChars_ >= kMaxTextPiece) Flush();
      }
    }
    rec.RethrowFailure();
  }
  void Marker(const std::string& text) {
    if (open_) EndParagraph();
    Begin();
    piece_ = text;
    pieceChars_ = 1;
    EndParagraph();
  }
  void Finish() {
    if (open_) EndParagraph();
  }
  uint64_t paragraphs() const { return paragraphs_; }

 private:
  void Begin() {
    if (open_) return;
    sink_.OpenParagraph(ParagraphFormat{});
    sink_.OpenSpan(chars_, fontName_);
    open_ = true;
  }
  void Flush() {
    if (piece_.empty()) return;
    sink_.Text(piece_);
    Count(piece_.size());
    piece_.clear();
    pieceChars_ = 0;
  }
  void EndParagraph() {
    if (!open_) {
      sink_.OpenParagraph(ParagraphFormat{});
    } else {
      Flush();
      sink_.CloseSpan();
    }
    sink_.CloseParagraph();
    open_ = false;
    ++paragraphs_;
    Count(kParagraphCost);  // as the reader counts a paragraph
  }
  void Count(uint64_t n) {
    bytes_ += n;
    if (maxOutput_ != 0 && (bytes_ > maxOutput_ || sink_.Produced() > maxOutput_)) {
      throw HostError(ErrorKind::kOutputLimit, "",
                      "output limit of " + std::to_string(maxOutput_) +
                          " bytes reached (the document's text expands without end?); "
                          "raise it with --max-output");
    }
  }

  ModelSink& sink_;
  const CharDecoder& decoder_;
  uint64_t maxOutput_;
  uint64_t bytes_;
  const std::string* fontName_;
  CharFormat chars_;
  bool open_ = false;
  std::string piece_;
  size_t pieceChars_ = 0;
  uint64_t paragraphs_ = 0;
};

const CharDecoder& Windows1252() {
  static const CharDecoder decoder;
  return decoder;
}

}  // namespace

std::unique_ptr<ByteSource> RepairedDocument(ByteSource& source, const Survey& survey,
                                             bool headOnly) {
  auto repaired = std::make_unique<RepairedSource>(source);
  size_t prefix = 0;
  if (!Repair(survey, *repaired, prefix, headOnly)) return nullptr;
  return repaired;
}

SalvageResult SalvageDocument(ByteSource& source, const Survey& survey, ModelSink& sink,
                              const SalvageOptions& options) {
  if (!survey.Salvageable()) {
    throw HostError(survey.finding.empty() ? ErrorKind::kNoInfoBlock : survey.kind, source.name(),
                    survey.finding.empty() ? "no document information block: nothing to salvage"
                                           : survey.finding);
  }
  const CharDecoder& decoder = options.decoder ? *options.decoder : Windows1252();
  SalvageResult result;
  ForwardSink forward(sink, survey.cut ? survey.size : -1);

  // The text up to the first gap, read by the filter with its codes.
  RepairedSource repaired(source);
  size_t prefix = 0;
  uint64_t counted = 0;
  size_t resumeEntry = 0;  // the text block list's entry where the text goes on without codes
  int32_t resumeOffset = 0;
  if (Repair(survey, repaired, prefix)) {
    ReadOptions ro;
    ro.decoder = &decoder;
    ro.maxOutput = options.maxOutput;
    DocumentReader reader(repaired, forward, ro);
    try {
      reader.Open();
      reader.StartSection();
      result.withCodes = true;
    } catch (const HostError& e) {
      if (e.kind() == ErrorKind::kOutputLimit) throw;
      prefix = 0;  // the filter cannot read it: every text block without its codes
    }
    resumeEntry = prefix;
    if (result.withCodes) {
      // Up to the end of the code stream: the filter would read the text
      // after it with the attributes, font and height that were on last,
      // and without the text's own tabs.
      // The save area says where the reading stands: the code stream has
      // ended once its charsToCode is below 0.
      jw::SaveArea area{};
      for (bool more = true; more;) {
        more = reader.ReadParagraph();
        const SavePoint at = reader.Save();
        std::memcpy(&area, at.area.data(), sizeof area);
        if (area.charsToCode < 0) break;
      }
      result.paragraphs = reader.paragraphs();
      counted = reader.outputBytes();
      if (area.textBlockIndex >= 0 && static_cast<size_t>(area.textBlockIndex) < prefix) {
        resumeEntry = static_cast<size_t>(area.textBlockIndex);
        resumeOffset = area.textMark.offset;
      } else {
        resumeEntry = prefix;
      }
    }
  }
  if (!forward.started()) {
    DocumentInfo info;
    info.source = source.name();
    info.format = "JustWrite 1.0";
    uint8_t head[12] = {};
    if (source.ReadAt(0, head, sizeof head) > 8) info.version = head[8];
    forward.StartDocument(info);
  }
  if (!forward.section()) forward.StartSection();
  forward.EndFonts();

  // The rest of the text, block by block, and the gaps.
  FormatRecord rec(source);
  jw::ResetForOpen(rec.proc());  // connects the streams
  CodelessWriter writer(forward, decoder, options.maxOutput, counted, survey.defaultFont,
                        forward.FontName(survey.defaultFont));
  // The stretches of the file that could not be read: the breaks the scan
  // went over, and the damaged blocks.
  std::vector<std::pair<int64_t, int64_t>> bad;
  for (const Survey::Skip& k : survey.skips) {
    if (k.to > k.from) bad.emplace_back(k.from, k.to);
  }
  for (const SurveyBlock& b : survey.blocks) {
    if (b.state == SurveyBlock::State::kDamaged) bad.emplace_back(b.pos, std::max(b.limit, b.pos));
  }
  int64_t lastEnd = -1;  // the end of the last text block read
  bool pending = false;
  // The end of the text is lost: the last text blocks, or the file ends inside one.
  bool textLost = !survey.directoryRead;
  if (resumeEntry > 0) {
    const SurveyBlock* last = survey.Find(survey.streamBlockType, survey.textList[resumeEntry - 1]);
    lastEnd = last->end;
  }
  auto gap = [&](int64_t to) {
    SalvageGap g;
    g.from = -1;
    uint64_t bytes = 0;
    for (const auto& [from, end] : bad) {
      const int64_t a = std::max(from, lastEnd), z = std::min(end, to);
      if (z <= a) continue;
      bytes += static_cast<uint64_t>(z - a);
      if (g.from < 0 || a < g.from) g.from = a;
      g.to = std::max(g.to, z);
    }
    if (g.from < 0) g.from = g.to = std::max<int64_t>(lastEnd, 0);
    g.marker = bytes > 0 ? "[\u2026 " + GroupedNumber(bytes) + " bytes unreadable \u2026]"
                         : "[\u2026 a part of the text is unreadable \u2026]";
    writer.Marker(g.marker);
    result.gaps.push_back(g);
  };
  for (size_t i = resumeEntry; i < survey.textList.size(); ++i) {
    const SurveyBlock* b = survey.Find(survey.streamBlockType, survey.textList[i]);
    if (!Readable(b) || b->sequence <= 1) {
      pending = true;
      continue;
    }
    if (pending) gap(b->pos);
    pending = false;
    writer.Block(rec, *b, i == resumeEntry ? resumeOffset : 0);
    lastEnd = b->end;
    if (b->state == SurveyBlock::State::kCut) {
      textLost = true;
      break;
    }
  }
  if (prefix > 0) {
    const SurveyBlock* last = survey.Find(survey.streamBlockType, survey.textList[prefix - 1]);
    if (last->state == SurveyBlock::State::kCut) textLost = true;
  }
  if (pending) textLost = true;
  if (survey.cut && textLost) {
    SalvageGap g;
    g.from = g.to = survey.size;
    g.fileEnds = true;
    g.marker = "[\u2026 the file ends at byte " +
               GroupedNumber(static_cast<uint64_t>(survey.size)) +
               "; the rest of the document is missing \u2026]";
    writer.Marker(g.marker);
    result.gaps.push_back(g);
  } else if (pending || (!survey.directoryRead && !survey.cut)) {
    gap(survey.size);
  }
  writer.Finish();
  result.paragraphs += writer.paragraphs();
  sink.EndDocument(result.paragraphs);
  return result;
}

}  // namespace jwhost
