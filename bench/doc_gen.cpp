/*
 * Builds a synthetic document from a seed: random text and format codes are produced in step, cut
 * into blocks and handed to the document writer, and the file comes back with counts that a
 * reading can be checked against. The generator draws a gap, emits a code for it and then appends
 * that many text bytes, until the text is long enough. Flags link the two sides: a paragraph end
 * may ask for a ruler code, and code 48 asks for a byte 5 in the text after it.
 */
#include "bench/doc_gen.h"

#include <algorithm>
#include <array>
#include <random>
#include <span>
#include <string_view>

#include "jwwriter/document.h"

namespace jwbench {

namespace {

using Code = jwt::CodeRecord;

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
    // The opening ruler code has only its value byte for the count, so this gap is cut to 255;
    // later gaps beyond that become text run codes instead.
    size_t firstChunk = std::min<size_t>(Chunk(), 255);
    codes.push_back({64, static_cast<uint8_t>(firstChunk), static_cast<uint16_t>(ruler_)});
    Fill(text, firstChunk);
    // The size is tested only between chunks, so the text can pass textBytes by up to maxCodeGap -
    // 1 bytes. The statistics therefore take the real size afterwards.
    while (text.size() < p_.textBytes) {
      size_t n = Chunk();
      codes.push_back(NextCode(n));
      Fill(text, n);
    }
    stats_.textBytes = text.size();
    stats_.codes = codes.size();
  }

 private:
  // Both bounds are inclusive, and minCodeGap must not exceed maxCodeGap.
  size_t Chunk() {
    return std::uniform_int_distribution<size_t>(static_cast<size_t>(p_.minCodeGap),
                                                 static_cast<size_t>(p_.maxCodeGap))(rng_);
  }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Code NextCode(size_t n) {
    // A gap beyond what a value byte holds needs a text run code.
    if (n > 255) return {0, 170, static_cast<uint16_t>(n)};
    auto v = static_cast<uint8_t>(n);
    // A due ruler change waits through long gaps, which have returned above. With two rulers there
    // is no other one to change to.
    if (rulerDue_ && p_.rulers > 2) {
      rulerDue_ = false;
      int next = 2 + Pick(p_.rulers - 1);
      // Drawing the current ruler moves on by one, so the code really changes it: with 24 rulers,
      // drawing 24 while on 24 gives 2.
      if (next == ruler_) next = next == p_.rulers ? 2 : next + 1;
      ruler_ = next;
      return {static_cast<uint8_t>(64 + Pick(4)), v, static_cast<uint16_t>(ruler_)};
    }
    if (p_.onlyCodeType >= 0) {
      const auto type = static_cast<uint8_t>(p_.onlyCodeType);
      if (type == 34) return {34, v, static_cast<uint16_t>(bold_ ^= 1)};
      if (type == 37) return {37, v, static_cast<uint16_t>(Pick(4))};
      return {type, v, 0};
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
        // The word runs from 80 to 150 in steps of 10.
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
    // Each pass appends exactly one byte, whichever branch it takes, so the count in the code just
    // emitted holds. A word, run or paragraph cut off at n goes on in the next call, because its
    // state is in the members.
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
        // A chance of one in paragraphsPerRuler, which must be at least 1.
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
        // The separator goes out before the new word, whose letters follow in later passes. Of 64
        // rolls, one starts a run of 9 to 61 equal bytes, three give a Latin-1 letter and the rest
        // a space.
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
    // Bytes 5 and 13 fall below 32 and are left out.
    for (uint8_t b : std::span<const uint8_t>(text.data() + text.size() - n, n)) {
      if (b >= 32) ++stats_.printable;
    }
  }

  const GenParams& p_;
  GenStats& stats_;
  // Every random choice draws from this one engine, so adding, removing or reordering a draw
  // changes all the content after it for the same seed.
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

}  // namespace

GeneratedDocument GenerateDocument(const GenParams& params) {
  GeneratedDocument doc;
  jwt::Content content;
  ContentGenerator(params, doc.stats).Run(content.text, content.codes);

  jwt::DocumentSpec spec;
  spec.header.version = 1;
  spec.header.defaultFont = 1;
  spec.fontTable.fonts = {{1, "Courier"}, {1, "Times"}, {2, "Helvetica"}, {4, "Symbol"}};
  spec.rulers.clear();
  // Ruler values follow from the number alone, without random draws: ruler 5 gets left indent 200,
  // first line -240 and five tabs at 720 to 3600.
  for (int r = 1; r <= std::max(params.rulers, 1); ++r) {
    jwt::RulerSpec ruler;
    ruler.sequence = static_cast<uint16_t>(r);
    ruler.flags = static_cast<uint16_t>(r % 4);
    ruler.leftIndent = static_cast<int16_t>(r * 40);
    ruler.firstLine = static_cast<int16_t>(-(r % 3) * 120);
    ruler.rightIndent = static_cast<int16_t>((r % 5) * 60);
    ruler.spaceBefore = static_cast<uint8_t>(r % 3);
    ruler.spaceAfter = static_cast<uint8_t>(r % 2);
    for (int t = 0; t < r % 6; ++t) {
      ruler.tabs.push_back(
          jwt::TabWord(static_cast<uint8_t>(t % 4), 0, static_cast<uint16_t>((t + 1) * 720)));
    }
    spec.rulers.push_back(std::move(ruler));
  }
  jwt::SplitContent(content, {{params.textBlockBytes}, {params.codesPerBlock}}, spec);
  // The block counts must be taken before the spec is moved into the writer.
  doc.stats.textBlocks = static_cast<int>(spec.text.size());
  doc.stats.codeBlocks = static_cast<int>(spec.codes.size());
  content = {};  // the DocumentSpec holds the bytes now

  jwt::DocumentWriter writer(std::move(spec));
  jwt::WrittenDocument written = writer.Write();
  doc.bytes = std::move(written.bytes);
  for (size_t index : written.textIndexes) {
    const jwt::PlacedBlock& block = written.blocks[index];
    // The spans point into doc.bytes, so they are made after the bytes have reached their final
    // vector. Moving the document keeps them valid; changing the size of bytes may not.
    doc.textBlocks.push_back({{doc.bytes.data() + block.dataPos, block.codedSize}, block.length});
    doc.codedTextBytes += block.codedSize;
  }
  return doc;
}

}  // namespace jwbench
