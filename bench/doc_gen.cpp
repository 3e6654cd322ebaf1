#include "bench/doc_gen.h"

#include <algorithm>
#include <array>
#include <random>
#include <span>
#include <string_view>

namespace jwbench {

namespace {

constexpr uint32_t kBlockMagic = 0x0DF0FE5A;
constexpr uint8_t kEscape = 0xEE;
constexpr uint32_t kInfoType = 1;
constexpr uint32_t kFontType = 2;
constexpr uint32_t kRulerType = 3;
constexpr uint32_t kStreamType = 4;
constexpr uint8_t kVersion = 1;
constexpr int kHeaderSize = 305;  // version 1 with a zero extension word: the chain starts here

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Run-length codes `data`: runs of four or more equal bytes become an
// escape, the count in 7-bit groups (low group first) and the byte; the
// escape byte itself is written as EE 00.
void Encode(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
  size_t i = 0;
  while (i < size) {
    size_t j = i + 1;
    while (j < size && data[j] == data[i]) ++j;
    size_t n = j - i;
    if (n >= 4) {
      out.push_back(kEscape);
      uint32_t count = static_cast<uint32_t>(n);
      while (count >= 0x80) {
        out.push_back(static_cast<uint8_t>(0x80 | (count & 0x7F)));
        count >>= 7;
      }
      out.push_back(static_cast<uint8_t>(count));
      out.push_back(data[i]);
    } else {
      for (size_t k = 0; k < n; ++k) {
        out.push_back(data[i]);
        if (data[i] == kEscape) out.push_back(0);
      }
    }
    i = j;
  }
}

// Appends a block; returns the position of its header. The `next` field is
// set when the following block is appended (and stays 0 for the last).
class ChainWriter {
 public:
  explicit ChainWriter(std::vector<uint8_t>& file) : file_(file) {}
  size_t Add(uint32_t type, uint16_t sequence, const std::vector<uint8_t>& data) {
    size_t pos = file_.size();
    if (last_ != 0) Set32(file_, last_ + 4, static_cast<uint32_t>(pos));
    Put32(file_, kBlockMagic);
    Put32(file_, 0);
    Put32(file_, type);
    Put16(file_, data.empty() ? 0 : 0x8000);
    Put16(file_, sequence);
    Put32(file_, static_cast<uint32_t>(data.size()));
    Encode(file_, data.data(), data.size());
    last_ = pos;
    return pos;
  }

 private:
  std::vector<uint8_t>& file_;
  size_t last_ = 0;
};

struct Code {
  uint8_t type;
  uint8_t value;
  uint16_t param;
};

// The text and the codes, generated together so that every code's value
// counts the text bytes that follow it.
class ContentGenerator {
 public:
  ContentGenerator(const GenParams& p, GenStats& stats) : p_(p), stats_(stats), rng_(p.seed) {}

  void Run(std::vector<uint8_t>& text, std::vector<Code>& codes) {
    text.reserve(p_.textBytes + 4096);
    codes.push_back({0, 170, 0});
    codes.push_back({21, 0, 0});
    ruler_ = 2;
    size_t firstChunk = Chunk();
    codes.push_back({64, static_cast<uint8_t>(firstChunk), static_cast<uint16_t>(ruler_)});
    Fill(text, firstChunk);
    while (text.size() < p_.textBytes) {
      size_t n = Chunk();
      codes.push_back(NextCode(n));
      Fill(text, n);
    }
    stats_.textBytes = text.size();
    stats_.codes = codes.size();
  }

 private:
  size_t Chunk() { return std::uniform_int_distribution<size_t>(10, 40)(rng_); }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Code NextCode(size_t n) {
    auto v = static_cast<uint8_t>(n);
    if (rulerDue_ && p_.rulers > 2) {
      rulerDue_ = false;
      int next = 2 + Pick(p_.rulers - 1);
      if (next == ruler_) next = next == p_.rulers ? 2 : next + 1;
      ruler_ = next;
      return {static_cast<uint8_t>(64 + Pick(4)), v, static_cast<uint16_t>(ruler_)};
    }
    switch (Pick(12)) {
      case 0:
        return {34, v, static_cast<uint16_t>(bold_ ^= 1)};
      case 1:
        return {35, v, static_cast<uint16_t>(italic_ ^= 1)};
      case 2:
        return {36, v, static_cast<uint16_t>(Pick(3))};
      case 3:
        return {37, v, static_cast<uint16_t>(Pick(4))};
      case 4:
        return {38, v, static_cast<uint16_t>(5 * (16 + 2 * Pick(8)))};
      case 5:
        return {42, v, 0};  // a tab
      case 6:
        return {41, v, static_cast<uint16_t>(Pick(3))};
      case 7:
        fieldDue_ = true;
        return {48, v, static_cast<uint16_t>(std::array{2, 4, 7}[Pick(3)])};
      case 8:
        return {0, 170, static_cast<uint16_t>(n)};
      default:
        return {24, v, 0};  // a code the reader passes over
    }
  }

  // Appends n text bytes: words, now and then a run or a Latin-1 letter,
  // paragraph ends every 200 to 2,000 characters.
  void Fill(std::vector<uint8_t>& text, size_t n) {
    static constexpr std::array<std::string_view, 16> kWords = {
        "the",     "filter", "reads", "documents", "of",    "one", "family", "and",
        "reports", "them",   "para",  "graph",     "after", "tab", "stops",  "rulers"};
    static constexpr std::array<uint8_t, 6> kLatin = {0xE9, 0xE8, 0xFC, 0xF6, 0xE4, 0xEE};
    for (size_t i = 0; i < n; ++i) {
      if (fieldDue_) {
        fieldDue_ = false;
        text.push_back(5);
        continue;
      }
      if (paragraphLeft_ == 0) {
        text.push_back(13);
        ++stats_.paragraphs;
        paragraphLeft_ = std::uniform_int_distribution<size_t>(200, 2000)(rng_);
        if (Pick(p_.paragraphsPerRuler) == 0) rulerDue_ = true;
        continue;
      }
      --paragraphLeft_;
      if (runLeft_ > 0) {
        --runLeft_;
        text.push_back(runByte_);
      } else if (wordPos_ < word_.size()) {
        text.push_back(static_cast<uint8_t>(word_[wordPos_++]));
      } else {
        wordPos_ = 0;
        word_ = kWords[Pick(static_cast<int>(kWords.size()))];
        int roll = Pick(64);
        if (roll == 0) {
          runLeft_ = std::uniform_int_distribution<size_t>(8, 60)(rng_);
          runByte_ = std::array<uint8_t, 3>{'.', '-', ' '}[Pick(3)];
          text.push_back(runByte_);
        } else if (roll < 4) {
          text.push_back(kLatin[Pick(static_cast<int>(kLatin.size()))]);
        } else {
          text.push_back(' ');
        }
      }
    }
    for (uint8_t b : std::span<const uint8_t>(text.data() + text.size() - n, n)) {
      if (b >= 32) ++stats_.printable;
    }
  }

  const GenParams& p_;
  GenStats& stats_;
  std::mt19937_64 rng_;
  size_t paragraphLeft_ = 400;
  size_t runLeft_ = 0;
  uint8_t runByte_ = ' ';
  std::string_view word_;
  size_t wordPos_ = 0;
  int ruler_ = 2;
  bool rulerDue_ = false;
  bool fieldDue_ = false;
  uint16_t bold_ = 0;
  uint16_t italic_ = 0;
};

std::vector<uint8_t> InfoData() {
  std::vector<uint8_t> d;
  Put16(d, 12240);  // word 0: right edge for default tab stops
  Put16(d, 0);
  Put16(d, 720);  // default tab interval
  Put16(d, 0);
  Put16(d, 0);  // tab trim
  Put16(d, 0);
  Put16(d, 1440);  // word 6
  d.resize(54, 0);
  Put32(d, kRulerType);
  Put32(d, kStreamType);
  d.resize(64, 0);
  return d;
}

std::vector<uint8_t> FontData() {
  static constexpr std::array<std::string_view, 4> kNames = {"Courier", "Times", "Helvetica",
                                                             "Symbol"};
  std::vector<uint8_t> d;
  for (std::string_view name : kNames) {
    size_t at = d.size();
    d.resize(at + 40, 0);
    d[at + 4] = 1;
    std::copy(name.begin(), name.end(), d.begin() + static_cast<std::ptrdiff_t>(at + 9));
  }
  return d;
}

std::vector<uint8_t> RulerData(int number) {
  std::vector<uint8_t> d;
  Put16(d, static_cast<uint32_t>(number % 4));                    // alignment code
  Put16(d, static_cast<uint32_t>(number * 40));                   // left indent
  Put16(d, static_cast<uint32_t>(-(number % 3) * 120 & 0xFFFF));  // first line
  Put16(d, static_cast<uint32_t>((number % 5) * 60));             // right indent
  d.push_back(static_cast<uint8_t>(number % 3));
  d.push_back(static_cast<uint8_t>(number % 2));
  d.push_back(2);
  const int tabs = number % 6;
  d.push_back(static_cast<uint8_t>(tabs));
  for (int t = 0; t < tabs; ++t) Put16(d, static_cast<uint32_t>(((t + 1) * 90) << 4 | (t % 4)));
  return d;
}

}  // namespace

std::vector<uint8_t> GenerateDocument(const GenParams& params, GenStats* statsOut) {
  GenStats stats;
  std::vector<uint8_t> text;
  std::vector<Code> codes;
  ContentGenerator(params, stats).Run(text, codes);

  std::vector<uint8_t> file(kHeaderSize, 0);
  file[8] = kVersion;
  Set32(file, 18, kInfoType);
  Set32(file, 294, kFontType);
  file[298] = 4;  // fontCount
  file[302] = 1;  // default font
  ChainWriter chain(file);
  chain.Add(kInfoType, 1, InfoData());
  chain.Add(kFontType, 1, FontData());
  for (int r = 1; r <= std::max(params.rulers, 1); ++r) {
    chain.Add(kRulerType, static_cast<uint16_t>(r), RulerData(r));
  }

  // The directory first, then text and code blocks in turn, numbered in
  // chain order.
  const size_t textBlocks =
      std::max<size_t>(1, (text.size() + params.textBlockBytes - 1) / params.textBlockBytes);
  const size_t codeBlocks =
      std::max<size_t>(1, (codes.size() + params.codesPerBlock - 1) / params.codesPerBlock);
  std::vector<uint16_t> textSeq, codeSeq;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<bool> isText;
  uint16_t seq = 2;
  for (size_t t = 0, c = 0; t < textBlocks || c < codeBlocks;) {
    if (t < textBlocks && (t * codeBlocks <= c * textBlocks || c == codeBlocks)) {
      size_t from = t * params.textBlockBytes;
      size_t to = std::min(text.size(), from + params.textBlockBytes);
      blocks.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(from),
                          text.begin() + static_cast<std::ptrdiff_t>(to));
      textSeq.push_back(seq++);
      isText.push_back(true);
      ++t;
    } else {
      size_t from = c * params.codesPerBlock;
      size_t to = std::min(codes.size(), from + params.codesPerBlock);
      std::vector<uint8_t> d;
      for (size_t i = from; i < to; ++i) {
        d.push_back(codes[i].type);
        d.push_back(codes[i].value);
        Put16(d, codes[i].param);
      }
      blocks.push_back(std::move(d));
      codeSeq.push_back(seq++);
      isText.push_back(false);
      ++c;
    }
  }
  std::vector<uint8_t> dir;
  Put16(dir, 0);
  Put16(dir, 10);
  Put16(dir, static_cast<uint32_t>(textBlocks));
  Put16(dir, static_cast<uint32_t>(10 + 10 * textBlocks));
  Put16(dir, static_cast<uint32_t>(codeBlocks));
  for (uint16_t s : textSeq) {
    Put16(dir, s);
    dir.resize(dir.size() + 8, 0);
  }
  for (size_t c = 0; c < codeBlocks; ++c) {
    Put16(dir, codeSeq[c]);
    Put16(dir, 0);
    size_t count = std::min<size_t>(params.codesPerBlock, codes.size() - c * params.codesPerBlock);
    Put16(dir, static_cast<uint32_t>(count));
    dir.resize(dir.size() + 4, 0);
  }
  chain.Add(kStreamType, 1, dir);
  seq = 2;
  for (const std::vector<uint8_t>& b : blocks) chain.Add(kStreamType, seq++, b);

  stats.textBlocks = static_cast<int>(textBlocks);
  stats.codeBlocks = static_cast<int>(codeBlocks);
  if (statsOut != nullptr) *statsOut = stats;
  return file;
}

}  // namespace jwbench
