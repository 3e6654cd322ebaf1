// The cache of shaped words (shape_cache.h).
#include "formats/paged/shape_cache.h"

#include <cstdint>
#include <cstring>

namespace jwhost {

namespace {

// What an entry costs besides its text: the glyphs, the widths, the nodes.
constexpr size_t kEntryOverhead = 160;
// Bound on the kerning table. PairKern empties the table when it is full, so the 65,537th distinct
// pair clears it and is then stored alone.
constexpr size_t kMaxKerns = 65536;

}  // namespace

ShapedWord::~ShapedWord() {
  if (glyphs) pango_glyph_string_free(glyphs);
}

// A maxEntries of 0 is raised to 1. A maxBytes of 0 stays and keeps no word at all, since every
// entry costs at least kEntryOverhead.
ShapeCache::ShapeCache(size_t maxEntries, size_t maxBytes, PangoLanguage* language)
    : maxEntries_(maxEntries < 1 ? 1 : maxEntries), maxBytes_(maxBytes), language_(language) {}

// The address has a fixed width, so two different pairs of font and text cannot give the same key.
// With 8-byte pointers, "the" makes a key of 11 bytes. The address may hold zero bytes, so the key
// must be handled by length, not as a C string.
void ShapeCache::KeyOf(PangoFont* font, std::string_view text, std::string& key) {
  // The font's address, then the text.
  const auto address = reinterpret_cast<uintptr_t>(font);
  key.resize(sizeof address + text.size());
  std::memcpy(key.data(), &address, sizeof address);
  std::memcpy(key.data() + sizeof address, text.data(), text.size());
}

std::shared_ptr<const ShapedWord> ShapeCache::ShapeNow(PangoFont* font,
                                                       std::string_view word) const {
  auto shaped = std::make_shared<ShapedWord>();
  shaped->glyphs = pango_glyph_string_new();
  PangoAnalysis analysis{};
  analysis.font = font;
  analysis.level = 0;
  analysis.gravity = PANGO_GRAVITY_SOUTH;
  analysis.script = PANGO_SCRIPT_LATIN;
  analysis.language = language_;
  const int length = static_cast<int>(word.size());
  // The word is passed as its own paragraph too, so its neighbours have no influence on the glyphs
  // and one result serves every place where the word occurs.
  pango_shape_with_flags(word.data(), length, word.data(), length, &analysis, shaped->glyphs,
                         PANGO_SHAPE_NONE);
  PangoGlyphString* g = shaped->glyphs;
  for (int i = 0; i < g->num_glyphs; ++i) {
    if (g->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) shaped->complete = false;
    shaped->width += g->glyphs[i].geometry.width;
  }
  // Counts characters, not bytes or glyphs: Pango writes one width per character, so the vector
  // must have that size beforehand.
  const auto chars = static_cast<size_t>(g_utf8_strlen(word.data(), length));
  shaped->charWidths.assign(chars, 0);
  if (chars > 0) {
    pango_glyph_string_get_logical_widths(g, word.data(), length, 0, shaped->charWidths.data());
  }
  return shaped;
}

std::shared_ptr<const ShapedWord> ShapeCache::Shape(PangoFont* font, std::string_view word) {
  KeyOf(font, word, lookup_);
  auto it = index_.find(lookup_);
  if (it != index_.end()) {
    ++hits_;
    // splice relinks the node without copying it, so the iterator in index_ and the key view into
    // the entry stay valid.
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->word;
  }
  ++misses_;
  std::shared_ptr<const ShapedWord> shaped = ShapeNow(font, word);
  // With 8-byte pointers and a 20-byte PangoGlyphInfo, a word of five ASCII letters and five
  // glyphs costs 13 + 160 + 5 * 24 + 5 * 4 = 313 bytes.
  const size_t cost =
      lookup_.size() + kEntryOverhead +
      static_cast<size_t>(shaped->glyphs->num_glyphs) * (sizeof(PangoGlyphInfo) + sizeof(int)) +
      shaped->charWidths.size() * sizeof(int);
  while (!entries_.empty() && (entries_.size() >= maxEntries_ || bytes_ + cost > maxBytes_)) {
    const Entry& last = entries_.back();
    bytes_ -= last.bytes;
    // The index key is a view into this entry's string, so it must leave the index before pop_back
    // destroys the string.
    index_.erase(last.key);
    entries_.pop_back();
  }
  if (cost > maxBytes_) return shaped;  // larger than the whole cache: not kept
  entries_.push_front({lookup_, shaped, cost});
  // The view must point at the entry's own key: lookup_ is overwritten by the next call.
  index_.emplace(entries_.front().key, entries_.begin());
  bytes_ += cost;
  return shaped;
}

void ShapeCache::Clear() {
  // The index goes first because its keys point into the entries.
  index_.clear();
  entries_.clear();
  kerns_.clear();
  bytes_ = 0;
}

int ShapeCache::PairKern(PangoFont* font, std::string_view first, std::string_view second) {
  const Pair key{font, g_utf8_get_char_validated(first.data(), static_cast<gssize>(first.size())),
                 g_utf8_get_char_validated(second.data(), static_cast<gssize>(second.size()))};
  auto it = kerns_.find(key);
  if (it != kerns_.end()) return it->second;
  std::string pair;
  pair.reserve(first.size() + second.size());
  pair.append(first).append(second);
  // Uses ShapeNow directly, so pairs neither push words out of the cache nor count as hits or
  // misses. If the pair measures 1000 and its characters 600 and 500, the kerning is -100.
  int together = ShapeNow(font, pair)->width;
  int apart = ShapeNow(font, first)->width + ShapeNow(font, second)->width;
  if (kerns_.size() >= kMaxKerns) kerns_.clear();
  kerns_.emplace(key, together - apart);
  return together - apart;
}

}  // namespace jwhost
