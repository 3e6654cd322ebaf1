// Words shaped once: the paged writers lay out prose from the glyphs of its
// words, and prose repeats its words. A cache of a writer's own (its fonts
// belong to its font map), bounded by count and by bytes and emptied least
// recently used first, so that a document of ever new words keeps it at its
// bounds.
#ifndef JWHOST_PAGED_SHAPE_CACHE_H
#define JWHOST_PAGED_SHAPE_CACHE_H

#include <pango/pango.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace jwhost {

// A word (or a space) shaped in one font.
struct ShapedWord {
  ShapedWord() = default;
  ShapedWord(const ShapedWord&) = delete;
  ShapedWord& operator=(const ShapedWord&) = delete;
  ~ShapedWord();
  PangoGlyphString* glyphs = nullptr;  // log_clusters: byte offsets in the word
  std::vector<int> charWidths;         // per character, Pango units
  int width = 0;                       // Pango units
  bool complete = true;                // the font has a glyph for every character
};

class ShapeCache {
 public:
  // `language`: what the words are shaped as (the layout's language).
  ShapeCache(size_t maxEntries, size_t maxBytes, PangoLanguage* language);
  ShapeCache(const ShapeCache&) = delete;
  ShapeCache& operator=(const ShapeCache&) = delete;

  // `word` in `font` (which must outlive the cache's use of it), shaped as
  // Pango lays out Latin text; held by the caller as long as it needs it,
  // whatever the cache drops meanwhile.
  std::shared_ptr<const ShapedWord> Shape(PangoFont* font, std::string_view word);

  // What shaping `first` and `second` (one character each) together adds
  // to their advances apart: the pair's kerning, Pango units.
  int PairKern(PangoFont* font, std::string_view first, std::string_view second);

  // Drops every word and pair (before the fonts they were shaped in go).
  void Clear();

  size_t size() const { return entries_.size(); }
  size_t bytes() const { return bytes_; }
  uint64_t hits() const { return hits_; }
  uint64_t misses() const { return misses_; }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const ShapedWord> word;
    size_t bytes;
  };
  struct Pair {
    PangoFont* font;
    uint32_t first;
    uint32_t second;
    bool operator==(const Pair&) const = default;
  };
  struct PairHash {
    size_t operator()(const Pair& p) const noexcept {
      return std::hash<const void*>()(p.font) ^ (size_t{p.first} * 0x9E3779B97F4A7C15u) ^
             (size_t{p.second} << 21);
    }
  };
  std::shared_ptr<const ShapedWord> ShapeNow(PangoFont* font, std::string_view word) const;
  // The key of a word: the font's address, then the text (into `key`).
  static void KeyOf(PangoFont* font, std::string_view text, std::string& key);

  size_t maxEntries_;
  size_t maxBytes_;
  PangoLanguage* language_;
  size_t bytes_ = 0;
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // keys in entries_
  std::unordered_map<Pair, int, PairHash> kerns_;                           // pairs, bounded
  std::string lookup_;  // the key looked up last
};

}  // namespace jwhost

#endif  // JWHOST_PAGED_SHAPE_CACHE_H
