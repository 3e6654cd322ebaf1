// The widths of text in the faces that the paged writers draw
// (text_metrics.h): Pango over FreeType, with the paged writers' settings (72 dpi, neither hinted
// nor rounded), so that a width is the one the PDF's layout gives. A font map of its own per
// writer, and no Cairo: Cairo's fonts are not safe from several threads at
// once (pdf_writer.cpp), FreeType's are, each map with its own library.
#include "formats/paged/text_metrics.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>

#include <map>
#include <string>
#include <tuple>

#include "formats/paged/pdf_writer.h"

namespace jwhost {

namespace {

void Unhinted(FcPattern* pattern, gpointer) {
  FcPatternDel(pattern, FC_HINTING);
  FcPatternAddBool(pattern, FC_HINTING, FcFalse);
  FcPatternDel(pattern, FC_HINT_STYLE);
  FcPatternAddInteger(pattern, FC_HINT_STYLE, FC_HINT_NONE);
}

class PangoMetrics : public TextMetrics {
 public:
  PangoMetrics() {
    map_ = pango_ft2_font_map_new();
    auto* ft2 = PANGO_FT2_FONT_MAP(map_);
    pango_ft2_font_map_set_resolution(ft2, 72, 72);
    pango_fc_font_map_set_default_substitute(PANGO_FC_FONT_MAP(map_), &Unhinted, nullptr, nullptr);
    context_ = pango_font_map_create_context(map_);
    pango_context_set_round_glyph_positions(context_, FALSE);
    pango_context_set_language(context_, pango_language_from_string("en"));
    layout_ = pango_layout_new(context_);
  }
  ~PangoMetrics() override {
    for (auto& [key, desc] : descs_) pango_font_description_free(desc);
    g_object_unref(layout_);
    g_object_unref(context_);
    g_object_unref(map_);
  }
  PangoMetrics(const PangoMetrics&) = delete;
  PangoMetrics& operator=(const PangoMetrics&) = delete;

  double Width(std::string_view utf8, const FontFace& face, double size, bool bold,
               bool italic) override {
    if (utf8.empty()) return 0;
    pango_layout_set_font_description(layout_, Description(face, size, bold, italic));
    pango_layout_set_text(layout_, utf8.data(), static_cast<int>(utf8.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    return logical.width / static_cast<double>(PANGO_SCALE);
  }

 private:
  using Key = std::tuple<std::string, double, bool, bool>;
  PangoFontDescription* Description(const FontFace& face, double size, bool bold, bool italic) {
    Key key{face.family, size, bold, italic};
    auto it = descs_.find(key);
    if (it != descs_.end()) return it->second;
    if (descs_.size() > 1024) {
      for (auto& [k, desc] : descs_) pango_font_description_free(desc);
      descs_.clear();
    }
    auto family = families_.find(face.family);
    if (family == families_.end()) {
      if (families_.size() > 256) families_.clear();
      family = families_.emplace(face.family, DrawnFamily(face)).first;
    }
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family->second.c_str());
    pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    descs_.emplace(key, desc);
    return desc;
  }

  PangoFontMap* map_ = nullptr;
  PangoContext* context_ = nullptr;
  PangoLayout* layout_ = nullptr;
  std::map<Key, PangoFontDescription*> descs_;
  std::map<std::string, std::string> families_;  // the family named: the one drawn
};

}  // namespace

std::unique_ptr<TextMetrics> MakePangoMetrics() { return std::make_unique<PangoMetrics>(); }

}  // namespace jwhost
