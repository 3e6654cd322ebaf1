/*
 * Builds repeatable test documents, together with a record of where their blocks landed, so that a
 * test can compare what it recovers with what was written. A seeded generator picks words and
 * formatting codes. The content is then split into text and code blocks, optionally renumbered and
 * reordered in the chain, and written. The written blocks are looked up again by sequence number,
 * so the numbers given before writing must match those used in the lookup.
 */
#include "salvage_docs.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "jwwriter/document.h"

namespace jwhost::test {

const std::vector<SalvageLayout>& SalvageLayouts() {
  static const std::vector<SalvageLayout> layouts = {
      {"interleaved", 90, 600, 24, true},
      {"codes last", 90, 600, 24, false},
      {"many small blocks", 60, 40, 3, true},
      {"one big block", 240, 0, 0, false},
  };
  return layouts;
}

namespace {

constexpr std::array<std::string_view, 20> kWords = {
    "salvage", "reads", "what",  "the", "file",    "still",    "holds",
    "of",      "a",     "cut",   "or",  "damaged", "document", "block",
    "chain",   "text",  "codes", "gap", "marker",  "Zephyr"};

}  // namespace

// The same layout and seed give the same choices, since all of them come from one generator;
// adding or moving a call to next changes everything drawn after it.
SalvageDoc MakeSalvageDoc(const SalvageLayout& layout, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state](uint32_t n) {
    // Unsigned arithmetic wraps by design. The low eight bits are dropped because they repeat with
    // short periods in such a generator. n must not be zero.
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  jwt::ContentBuilder content(2);
  for (size_t p = 0; p < layout.paragraphs; ++p) {
    const uint32_t words = 4 + next(24);
    for (uint32_t w = 0; w < words; ++w) {
      if (w > 0) content.Text(" ");
      switch (next(12)) {
        case 0:
          content.Attr(2, true).Text(kWords[next(kWords.size())]).Attr(2, false);
          break;
        case 1:
          content.Font(static_cast<uint16_t>(next(2))).Text(kWords[next(kWords.size())]);
          break;
        case 2:
          content.Special(1).Text(kWords[next(kWords.size())]);
          break;
        case 3:
          // Gives 80, 100, 120 or 140.
          content.Height(static_cast<uint16_t>(5 * (16 + 4 * next(4))))
              .Text(kWords[next(kWords.size())]);
          break;
        default:
          content.Text(kWords[next(kWords.size())]);
      }
    }
    content.Text(".").ParagraphEnd();
    // Draws 2 or 3, the sequence numbers of the two rulers added below.
    if (next(8) == 0) content.Ruler(static_cast<uint16_t>(2 + next(2)));
  }
  jwt::DocumentSpec spec;
  spec.header.version = 2;
  spec.fontTable.fonts = {{0x22, "Roman"}, {0x31, "Mono"}};
  jwt::RulerSpec r2;
  r2.sequence = 2;
  r2.flags = 2;
  r2.leftIndent = 360;
  jwt::RulerSpec r3;
  r3.sequence = 3;
  spec.rulers.push_back(r2);
  spec.rulers.push_back(r3);
  jwt::SplitSizes sizes;
  // A zero in the layout keeps the default size of SplitSizes.
  if (layout.textBlockBytes != 0) sizes.text = {layout.textBlockBytes};
  if (layout.codesPerBlock != 0) sizes.codes = {layout.codesPerBlock};
  content.Fill(spec, sizes);
  if (layout.interleaved) {
    // Text and codes take turns: three text blocks and one code block get 2, 4, 5 and 3.
    uint16_t seq = 2;
    for (size_t i = 0; i < std::max(spec.text.size(), spec.codes.size()); ++i) {
      if (i < spec.text.size()) spec.text[i].sequence = seq++;
      if (i < spec.codes.size()) spec.codes[i].sequence = seq++;
    }
  }
  jwt::DocumentWriter writer(spec);
  if (layout.interleaved) {
    // The stream's blocks in the chain in the order of their sequence numbers.
    jwt::ChainBuilder& chain = writer.chain();
    std::vector<jwt::BlockSpec> blocks;
    for (size_t i = 0; i < chain.size(); ++i) blocks.push_back(chain.block(i));
    const uint32_t streamType = jwt::kDefaultStreamType;
    std::vector<size_t> at;
    std::vector<jwt::BlockSpec> streams;
    for (size_t i = 0; i < blocks.size(); ++i) {
      // Sequence numbers up to 1 keep their place.
      if (blocks[i].type == streamType && blocks[i].sequence > 1) {
        at.push_back(i);
        streams.push_back(blocks[i]);
      }
    }
    std::stable_sort(
        streams.begin(), streams.end(),
        [](const jwt::BlockSpec& a, const jwt::BlockSpec& b) { return a.sequence < b.sequence; });
    // Sorted blocks go back only into slots that stream blocks held: 2, 4, 3, 5 becomes 2, 3, 4,
    // 5, and blocks between them stay put.
    for (size_t k = 0; k < at.size(); ++k) blocks[at[k]] = streams[k];
    jwt::ChainBuilder rebuilt(chain.start());
    for (jwt::BlockSpec& b : blocks) rebuilt.Add(std::move(b));
    chain = rebuilt;
  }
  jwt::WrittenDocument written = writer.Write();
  SalvageDoc doc;
  doc.bytes = std::move(written.bytes);
  for (const jwt::PlacedBlock& b : written.blocks) {
    if (b.type == jwt::kDefaultInfoType) doc.infoEnd = b.end;
  }
  auto place = [&written](uint16_t sequence) -> const jwt::PlacedBlock* {
    for (const jwt::PlacedBlock& b : written.blocks) {
      if (b.type == jwt::kDefaultStreamType && b.sequence == sequence) return &b;
    }
    return nullptr;
  };
  uint16_t seq = 2;
  // Blocks without a number of their own are looked up by counting from 2, text first; the count
  // runs on into the codes, so after three text blocks the codes start at 5.
  for (const jwt::TextBlockSpec& t : spec.text) {
    const jwt::PlacedBlock* b = place(t.sequence.value_or(seq));
    ++seq;
    doc.text.push_back({b->position, b->dataPos, b->end, t.data});
  }
  for (const jwt::CodeBlockSpec& c : spec.codes) {
    const jwt::PlacedBlock* b = place(c.sequence.value_or(seq));
    ++seq;
    doc.codeHeaders.push_back(b->position);
  }
  return doc;
}

std::string TextCharacters(const std::vector<uint8_t>& text) {
  std::string out;
  // Drops control bytes below 32; bytes from 127 up are kept.
  for (uint8_t b : text) {
    if (b >= 32) out += static_cast<char>(b);
  }
  return out;
}

}  // namespace jwhost::test
