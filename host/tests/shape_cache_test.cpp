// The cache of shaped words (formats/paged/shape_cache.h): the widths of
// Pango's layout, its bounds against a stream of new words, and words kept
// by their users whatever it drops.
#include "formats/paged/shape_cache.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>

namespace jwhost::test {
namespace {

// A font as the paged writers load it (72 dpi, unhinted, unrounded).
class ShapeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The map comes first because the context is made from it, and the context takes its options,
    // resolution and language before the font is loaded, since a font takes these from the context
    // at load time. Set later, they would leave font_ with other metrics than the layouts that
    // LayoutWidth makes.
    map_ = pango_cairo_font_map_new();
    context_ = pango_font_map_create_context(map_);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_, fo);
    // Pango keeps its own copy of the options, so this one can go at once.
    cairo_font_options_destroy(fo);
    pango_cairo_context_set_resolution(context_, 72.0);
    pango_context_set_round_glyph_positions(context_, FALSE);
    pango_context_set_language(context_, pango_language_from_string("en"));
    desc_ = pango_font_description_from_string("Liberation Serif");
    pango_font_description_set_absolute_size(desc_, 12 * PANGO_SCALE);
    font_ = pango_context_load_font(context_, desc_);
    ASSERT_NE(font_, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after the fatal assertion in SetUp, so font_ may still be null
    // here.
    if (font_) g_object_unref(font_);
    pango_font_description_free(desc_);
    g_object_unref(context_);
    g_object_unref(map_);
  }
  // The width Pango's layout gives the text in the font.
  int LayoutWidth(const std::string& text) {
    PangoLayout* layout = pango_layout_new(context_);
    pango_layout_set_font_description(layout, desc_);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    // The logical width, in Pango units, is the sum of the advances, so a lone space has a width
    // too; the ink rectangle would give it none.
    return logical.width;
  }
  // The default bounds leave room for the few words of a test that is not about dropping. The
  // language is the context's, so that the cache and LayoutWidth shape alike.
  ShapeCache Cache(size_t entries = 1024, size_t bytes = size_t{1} << 20) {
    return ShapeCache(entries, bytes, pango_context_get_language(context_));
  }

  PangoFontMap* map_ = nullptr;
  PangoContext* context_ = nullptr;
  PangoFontDescription* desc_ = nullptr;
  PangoFont* font_ = nullptr;
};

TEST_F(ShapeCacheTest, WordsAsPangoLaysThemOut) {
  ShapeCache cache = Cache();
  // Ligatures, kerning within the word, Latin-1 and punctuation.
  for (const std::string word :
       {"filter", "AVATAR", "Wörter", "naïveté", "1,234.50", "“Yes”", " "}) {
    SCOPED_TRACE(word);
    auto shaped = cache.Shape(font_, word);
    EXPECT_TRUE(shaped->complete);
    EXPECT_EQ(shaped->width, LayoutWidth(word));
    int sum = 0;
    for (int w : shaped->charWidths) sum += w;
    EXPECT_EQ(sum, shaped->width);
    // One width per character, not per byte or glyph: "Wörter" has 7 bytes but needs 6 entries,
    // and "filter" needs 6 even where a ligature joins two letters.
    EXPECT_EQ(shaped->charWidths.size(), static_cast<size_t>(g_utf8_strlen(word.data(), -1)));
  }
}

TEST_F(ShapeCacheTest, MissingGlyphsAreReported) {
  ShapeCache cache = Cache();
  EXPECT_FALSE(cache.Shape(font_, "\xE4\xB8\x80")->complete);  // a CJK ideograph
  EXPECT_TRUE(cache.Shape(font_, "abc")->complete);
}

TEST_F(ShapeCacheTest, PairsKernAsTheyDoTogether) {
  ShapeCache cache = Cache();
  for (const auto& [a, b] : {std::pair{"A", "V"}, {"T", "o"}, {"a", " "}, {"x", "x"}}) {
    std::string pair(a);
    pair += b;
    SCOPED_TRACE(pair);
    // The kern is what the pair's width differs by from its parts: if "AV" took 14 units and each
    // letter 8, it would be 14 - 8 - 8 = -2.
    EXPECT_EQ(cache.PairKern(font_, a, b), LayoutWidth(pair) - LayoutWidth(a) - LayoutWidth(b));
  }
  // Without this, the loop would also pass if no pair kerned at all.
  EXPECT_NE(cache.PairKern(font_, "A", "V"), 0);
}

TEST_F(ShapeCacheTest, RepeatedWordsAreShapedOnce) {
  ShapeCache cache = Cache();
  auto first = cache.Shape(font_, "stops");
  auto again = cache.Shape(font_, "stops");
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(cache.misses(), 1u);
}

TEST_F(ShapeCacheTest, BoundedByCountAndBytesLeastRecentFirst) {
  struct Case {
    size_t entries;
    size_t bytes;
  };
  // Each case lets one bound bite: 64 entries with 1 GiB to spare, then 16384 bytes with room for
  // 1048576 entries.
  for (const Case& c : {Case{64, size_t{1} << 30}, Case{1 << 20, 16 * 1024}}) {
    SCOPED_TRACE(c.entries);
    ShapeCache cache = Cache(c.entries, c.bytes);
    // Never asked for again, so the 5000 new words push it out while this handle still holds it.
    auto kept = cache.Shape(font_, "kept");
    for (int i = 0; i < 5000; ++i) {
      std::string word = std::to_string(i);
      word += 'w';
      cache.Shape(font_, word);
      if (i % 8 == 0) cache.Shape(font_, "often");  // used all along: stays
      EXPECT_LE(cache.size(), c.entries);
      EXPECT_LE(cache.bytes(), c.bytes);
    }
    // The last use of "often" was at i = 4992, with seven new words after it, so the next request
    // must be a hit.
    uint64_t hits = cache.hits();
    cache.Shape(font_, "often");
    EXPECT_EQ(cache.hits(), hits + 1);
    cache.Shape(font_, "0w");  // long gone
    // Still one above the count taken before "often": "0w" had to be shaped anew.
    EXPECT_EQ(cache.hits(), hits + 1);
    // A word dropped by the cache stays whole for whoever holds it.
    EXPECT_EQ(kept->width, LayoutWidth("kept"));
    cache.Clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_EQ(kept->width, LayoutWidth("kept"));
  }
}

TEST_F(ShapeCacheTest, AWordLargerThanTheCacheIsNotKept) {
  ShapeCache cache = Cache(16, 256);
  std::string long_word(4000, 'x');
  auto shaped = cache.Shape(font_, long_word);
  EXPECT_EQ(shaped->width, LayoutWidth(long_word));
  // One word cannot reach the bound of 16 entries, so it is the 256 bytes that keep it out; the
  // caller gets its full width all the same.
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_LE(cache.bytes(), 256u);
}

}  // namespace
}  // namespace jwhost::test
