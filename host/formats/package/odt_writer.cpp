// The ODT writer.
#include "formats/package/odt_writer.h"

#include <cstring>
#include <set>

#include "core/tab_layout.h"
#include "jwhost/error.h"
#include "jwhost/writers.h"

namespace jwhost {

namespace {

constexpr char kMimeType[] = "application/vnd.oasis.opendocument.text";
constexpr char kOdfVersion[] = "1.2";
// The width between the margins of the page that styles.xml gives (Letter,
// one-inch margins), twips.
constexpr int32_t kTextWidth = 12240 - 2 * 1440;
// The most memory a thread keeps for the parts it makes.
constexpr size_t kKeptBuffer = size_t{1} << 20;

struct Namespace {
  const char* attribute;
  const char* uri;
};
constexpr Namespace kNamespaces[] = {
    {"xmlns:office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {"xmlns:style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
    {"xmlns:text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {"xmlns:fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
    {"xmlns:svg", "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"},
    {"xmlns:meta", "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"},
    {"xmlns:dc", "http://purl.org/dc/elements/1.1/"},
};

void StartRoot(XmlWriter& xml, const char* name) {
  xml.Declaration();
  xml.Start(name);
  for (const Namespace& ns : kNamespaces) xml.Attribute(ns.attribute, ns.uri);
  xml.Attribute("office:version", kOdfVersion);
}

// 240ths of a line as a percentage of single spacing: "150%", "104.1667%".
std::string LineHeight(int32_t lineSpacing) {
  int64_t tenThousandths = (int64_t{lineSpacing} * 1000000 + 120) / 240;
  std::string s = std::to_string(tenThousandths / 10000);
  if (int64_t frac = tenThousandths % 10000; frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    s += '.';
    s += f;
  }
  s += '%';
  return s;
}

// Half points as points: "12pt", "10.5pt".
std::string Points(int32_t halfPoints) {
  std::string s = std::to_string(halfPoints / 2);
  if (halfPoints % 2 != 0) s += ".5";
  s += "pt";
  return s;
}

// "P1", "T12": a style's name from its table index. (Appended: GCC 12 warns
// falsely about "P" + std::to_string(...).)
std::string StyleName(char family, size_t index) {
  std::string name(1, family);
  name += std::to_string(index + 1);
  return name;
}

// A paragraph style's properties: its format, or (`breakBefore`) the
// continuation of a paragraph of that format on a new page.
void ParagraphProperties(XmlWriter& xml, const ParagraphFormat& f, bool breakBefore) {
  xml.Start("style:paragraph-properties");
  xml.Attribute("fo:text-align", OdfAlignment(f.alignment));
  xml.Attribute("fo:margin-left", Inches(f.leftIndent));
  xml.Attribute("fo:margin-right", Inches(f.rightIndent));
  // The first line's indent is reported as an absolute value; ODF wants it
  // relative to the left margin. The continuation of a paragraph after a
  // page break has no first line: it starts at the left indent, with no
  // space before.
  xml.Attribute("fo:text-indent", Inches(breakBefore ? 0 : int64_t{f.firstIndent} - f.leftIndent));
  xml.Attribute("fo:margin-top", Inches(breakBefore ? 0 : f.spaceBefore));
  xml.Attribute("fo:margin-bottom", Inches(f.spaceAfter));
  if (f.lineSpacing > 0) xml.Attribute("fo:line-height", LineHeight(f.lineSpacing));
  if (breakBefore) xml.Attribute("fo:break-before", "page");
  if (!f.tabs.empty()) {
    xml.Start("style:tab-stops");
    for (const TabStop& stop : f.tabs) {
      // Aligned text stays in the column (the page's text width).
      const TabStop t = PrintedStop(stop, int64_t{kTextWidth} - f.rightIndent);
      xml.Start("style:tab-stop");
      // Readers take positions from the paragraph's left indent.
      xml.Attribute("style:position", Inches(int64_t{t.position} - f.leftIndent));
      xml.Attribute("style:type", OdfTabType(t.kind));
      if (t.kind == kTabDecimal) xml.Attribute("style:char", ".");
      // Readers draw a leader from its style; the text says which character.
      if (t.leader == 46) {
        xml.Attribute("style:leader-style", "dotted");
        xml.Attribute("style:leader-text", ".");
      } else if (t.leader == 95) {
        xml.Attribute("style:leader-style", "solid");
        xml.Attribute("style:leader-text", "_");
      }
      xml.End();
    }
    xml.End();
  }
  xml.End();
}

// A text style's properties.
void TextProperties(XmlWriter& xml, const CharFormat& c, const std::string& font) {
  xml.Start("style:text-properties");
  if (!font.empty()) xml.Attribute("style:font-name", font);
  if (c.height > 0) xml.Attribute("fo:font-size", Points(c.height));
  if (c.attributes & kBold) xml.Attribute("fo:font-weight", "bold");
  if (c.attributes & kItalic) xml.Attribute("fo:font-style", "italic");
  if (c.attributes & kUnderline) {
    xml.Attribute("style:text-underline-style", "solid");
    xml.Attribute("style:text-underline-type", "single");
    xml.Attribute("style:text-underline-width", "auto");
    xml.Attribute("style:text-underline-color", "font-color");
  }
  if (c.attributes & kStrike) {
    xml.Attribute("style:text-line-through-style", "solid");
    xml.Attribute("style:text-line-through-type", "single");
  }
  if (c.attributes & kSuperscript) {
    xml.Attribute("style:text-position", "super 58%");
  } else if (c.attributes & kSubscript) {
    xml.Attribute("style:text-position", "sub 58%");
  }
  xml.End();
}

// One step of a hash over several values: the value folded in, then
// splitmix64's finaliser, so that nearby formats spread over the buckets.
size_t Mix(size_t h, uint64_t v) {
  uint64_t x = (h ^ v) + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return static_cast<size_t>(x ^ (x >> 31));
}

}  // namespace

size_t OdtWriter::Hash::operator()(const ParagraphKey& k) const {
  const ParagraphFormat& f = k.format;
  size_t h = k.breakBefore ? 1 : 0;
  for (int64_t v : {f.alignment, f.leftIndent, f.rightIndent, f.firstIndent, f.lineSpacing,
                    f.spaceBefore, f.spaceAfter}) {
    h = Mix(h, static_cast<uint64_t>(v));
  }
  for (const TabStop& t : f.tabs) {
    h = Mix(h, static_cast<uint64_t>(t.kind) << 40 ^ static_cast<uint64_t>(t.leader) << 32 ^
                   static_cast<uint32_t>(t.position));
  }
  return h;
}

size_t OdtWriter::Hash::operator()(const TextKey& k) const {
  size_t h = std::hash<std::string>()(k.font);
  h = Mix(h, k.format.font);
  h = Mix(h, static_cast<uint32_t>(k.format.height));
  return Mix(h, k.format.attributes);
}

OdtWriter::OdtWriter(OutputTarget& out)
    : out_(out),
      bodySpool_(std::make_unique<DeflateSpool>()),
      body_(std::make_unique<XmlWriter>(bodySpool_.get())) {}

OdtWriter::~OdtWriter() = default;

void OdtWriter::Font(const FontEntry& font) {
  if (font.name.empty() || faces_.size() >= kMaxStyles || faces_.count(font.number) != 0) return;
  FontFace face = MapFont(font.name, font.kind);
  faces_.emplace(font.number, face);
  for (const FontFace& f : fontFaces_) {
    if (f.family == face.family) return;
  }
  fontFaces_.push_back(std::move(face));
}

void OdtWriter::OpenParagraph(const ParagraphFormat& format) {
  paragraph_ = format;
  StartParagraph();
}

const std::string* OdtWriter::StyleOf(const ParagraphKey& key) {
  auto it = paragraphIndex_.find(key);
  if (it != paragraphIndex_.end()) return &paragraphNames_[it->second];
  if (paragraphStyles_.size() >= kMaxStyles) return nullptr;
  std::string parent = "Standard";
  if (key.breakBefore) {
    // The continuation of a paragraph on a new page: its format's named
    // style, starting the page, without a new first line.
    if (const std::string* named = StyleOf(ParagraphKey{key.format, false})) parent = *named;
    if (paragraphStyles_.size() >= kMaxStyles) return nullptr;
  }
  auto index = static_cast<uint32_t>(paragraphStyles_.size());
  auto added = paragraphIndex_.emplace(key, index).first;
  paragraphStyles_.push_back(&added->first);
  if (key.breakBefore) {
    paragraphNames_.push_back(StyleName('P', continuationStyles_++));
  } else {
    paragraphNames_.push_back("Format_20_" + std::to_string(++namedStyles_));
  }
  paragraphParents_.push_back(std::move(parent));
  return &paragraphNames_.back();
}

void OdtWriter::StartParagraph() {
  ParagraphKey key{paragraph_, breakBefore_};
  breakBefore_ = false;
  if (const std::string* style = StyleOf(key)) {
    paragraphStyle_ = *style;
  } else {
    paragraphStyle_ = key.breakBefore ? "Page_20_Break" : "Standard";
  }
  body_->Start("text:p");
  body_->Attribute("text:style-name", paragraphStyle_);
  lineStart_ = true;
  afterSpace_ = false;
}

void OdtWriter::OpenSpan(const CharFormat& format, const std::string* fontName) {
  lookup_.format = format;
  if (auto face = faces_.find(format.font); face != faces_.end()) {
    lookup_.font = face->second.family;
  } else if (fontName != nullptr) {
    lookup_.font = *fontName;
  } else {
    lookup_.font.clear();
  }
  auto it = textIndex_.find(lookup_);
  if (it != textIndex_.end()) {
    spanStart_ = &spanStarts_[it->second];
  } else if (textStyles_.size() < kMaxStyles) {
    auto index = static_cast<uint32_t>(textStyles_.size());
    auto added = textIndex_.emplace(lookup_, index).first;
    textStyles_.push_back(&added->first);
    // The same for every document: the thread's cache has it from the ones
    // before.
    thread_local NumberedMarkup spans("odt:s");
    spanStarts_.push_back(spans.Get(index, [index](XmlWriter& xml) {
      xml.Start("text:span");
      xml.Attribute("text:style-name", StyleName('T', index));
      xml.CloseStartTag();
    }));
    spanStart_ = &spanStarts_.back();
  } else {
    static const std::string kPlain = "<text:span>";
    spanStart_ = &kPlain;
  }
  OpenSpanElement();
}

// Spans are the most frequent elements: their tags go in ready-made.
void OdtWriter::OpenSpanElement() {
  body_->Raw(*spanStart_);
  spanOpen_ = true;
}

void OdtWriter::Spaces(size_t count) {
  if (count == 1) {
    body_->Raw("<text:s/>");
    return;
  }
  std::string s = "<text:s text:c=\"";
  s += std::to_string(count);
  s += "\"/>";
  body_->Raw(s);
}

void OdtWriter::Text(std::string_view utf8) {
  // Text goes out in stretches; a space that a reader would fold away (one
  // after a space, or at the start of a line) ends a stretch and goes out,
  // with the spaces after it, as one text:s. Between spaces the text is
  // passed over at memchr's pace.
  size_t from = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t space = utf8.find(' ', i);
    if (space == std::string_view::npos) {
      lineStart_ = false;
      afterSpace_ = false;
      break;
    }
    if (space > i) {
      lineStart_ = false;
      afterSpace_ = false;
    }
    i = space;
    if (!lineStart_ && !afterSpace_) {
      afterSpace_ = true;
      ++i;
      continue;
    }
    if (i > from) body_->RawText(utf8.substr(from, i - from));
    size_t end = i;
    while (end < utf8.size() && utf8[end] == ' ') ++end;
    Spaces(end - i);
    afterSpace_ = true;
    i = from = end;
  }
  if (utf8.size() > from) body_->RawText(utf8.substr(from));
}

// The content of a span goes in as ready-made tags and escaped text (see
// XmlWriter::Raw); paragraphs and styles through the element calls.
void OdtWriter::Tab() {
  body_->Raw("<text:tab/>");
  lineStart_ = false;
  afterSpace_ = false;
}

void OdtWriter::LineBreak() {
  body_->Raw("<text:line-break/>");
  lineStart_ = true;
  afterSpace_ = false;
}

// A page break ends the paragraph; the next one starts the new page, with
// the same paragraph and character format.
void OdtWriter::PageBreak() {
  bool hadSpan = spanOpen_;
  if (spanOpen_) body_->Raw("</text:span>");
  body_->End();
  breakBefore_ = true;
  StartParagraph();
  if (hadSpan) OpenSpanElement();
}

void OdtWriter::Field(FieldKind kind) {
  switch (kind) {
    case FieldKind::kPageNumber:
      body_->Raw("<text:page-number style:num-format=\"1\" text:select-page=\"current\"/>");
      break;
    case FieldKind::kTime:
      body_->Raw("<text:time/>");
      break;
    case FieldKind::kDate:
      body_->Raw("<text:date/>");
      break;
  }
  lineStart_ = false;
  afterSpace_ = false;
}

void OdtWriter::CloseSpan() {
  body_->Raw("</text:span>");
  spanOpen_ = false;
}

void OdtWriter::CloseParagraph() { body_->End(); }

// The font faces that styles name: the font table's family, its generic
// family and pitch (a reader without the family takes a face of that kind),
// and the families of fonts that the table has no entry of.
void OdtWriter::WriteFontFaces(XmlWriter& xml) const {
  std::vector<FontFace> faces = fontFaces_;
  for (const TextKey* t : textStyles_) {
    if (t->font.empty()) continue;
    bool known = false;
    for (const FontFace& f : faces) known = known || f.family == t->font;
    if (!known) faces.push_back(MapFont(t->font));
  }
  MarkupCache& cache = MarkupCache::ForThread();
  std::string key;
  xml.Start("office:font-face-decls");
  for (const FontFace& f : faces) {
    // Keyed by what the entry says, the family (any bytes) last.
    MarkupCache::StartKey(key, "odt:f");
    key += f.Odf();
    key.push_back('\0');
    key.push_back(f.Fixed() ? '1' : '0');
    key += f.family;
    xml.Raw(cache.Get(key, [&f](XmlWriter& x) {
      x.Start("style:font-face");
      x.Attribute("style:name", f.family);
      std::string family = f.family;
      if (family.find(' ') != std::string::npos && family.find('\'') == std::string::npos) {
        family.insert(0, 1, '\'');
        family.push_back('\'');
      }
      x.Attribute("svg:font-family", family);
      x.Attribute("style:font-family-generic", f.Odf());
      x.Attribute("style:font-pitch", f.Fixed() ? "fixed" : "variable");
      x.End();
    }));
  }
  xml.End();
}

// A paragraph style of two pieces that the thread's cache keeps: its start
// tag, by its names, and its properties, by the format.
void OdtWriter::WriteParagraphStyle(XmlWriter& xml, size_t i) const {
  const ParagraphKey& key = *paragraphStyles_[i];
  MarkupCache& cache = MarkupCache::ForThread();
  std::string k;
  MarkupCache::StartKey(k, "odt:ph");
  k.push_back(key.breakBefore ? '1' : '0');
  k += paragraphNames_[i];
  k.push_back('\0');
  k += paragraphParents_[i];
  xml.Raw(cache.Get(k, [&](XmlWriter& x) {
    x.Start("style:style");
    x.Attribute("style:name", paragraphNames_[i]);
    if (!key.breakBefore) {
      std::string display = "Format " + paragraphNames_[i].substr(std::strlen("Format_20_"));
      x.Attribute("style:display-name", display);
    }
    x.Attribute("style:family", "paragraph");
    x.Attribute("style:parent-style-name", paragraphParents_[i]);
    if (!key.breakBefore) x.Attribute("style:class", "text");
    x.CloseStartTag();
  }));
  MarkupCache::StartKey(k, "odt:pp");
  k.push_back(key.breakBefore ? '1' : '0');
  AppendFormatKey(key.format, k);
  xml.Raw(
      cache.Get(k, [&key](XmlWriter& x) { ParagraphProperties(x, key.format, key.breakBefore); }));
  xml.Raw("</style:style>");
}

void OdtWriter::WriteAutomaticStyles(XmlWriter& xml) const {
  WriteFontFaces(xml);
  xml.Start("office:automatic-styles");
  for (size_t i = 0; i < paragraphStyles_.size(); ++i) {
    if (paragraphStyles_[i]->breakBefore) WriteParagraphStyle(xml, i);
  }
  // Each text style of two pieces that the thread's cache keeps: its start
  // tag, by its number, and its properties, by what they say.
  MarkupCache& cache = MarkupCache::ForThread();
  std::string key;
  for (size_t i = 0; i < textStyles_.size(); ++i) {
    thread_local NumberedMarkup starts("odt:th");
    xml.Raw(starts.Get(i, [i](XmlWriter& x) {
      x.Start("style:style");
      x.Attribute("style:name", StyleName('T', i));
      x.Attribute("style:family", "text");
      x.CloseStartTag();
    }));
    const TextKey& t = *textStyles_[i];
    MarkupCache::StartKey(key, "odt:tp");
    key += std::to_string(t.format.height);
    key.push_back('\0');
    key.push_back(static_cast<char>(t.format.attributes));
    key += t.font;
    xml.Raw(cache.Get(key, [&t](XmlWriter& x) { TextProperties(x, t.format, t.font); }));
    xml.Raw("</style:style>");
  }
  xml.End();
}

void OdtWriter::EndDocument(uint64_t paragraphs) {
  // content.xml is three stretches of deflate data: what comes before the
  // body (the automatic styles are known now), the body as it was spooled,
  // and the end tags.
  body_->Flush();
  bodySpool_->Finish(false);
  std::vector<ZipPackage::Piece> content(3);
  std::string after;
  {
    // The part is made in the thread's buffer, kept for its next document:
    // made afresh, the memory of a large table of styles would go back to
    // the system and be faulted in again for every document.
    thread_local std::string part;
    part.clear();
    {
      XmlWriter xml(&part);
      StartRoot(xml, "office:document-content");
      WriteAutomaticStyles(xml);
      xml.Start("office:body");
      xml.Start("office:text");
      xml.CloseStartTag();
      content[0].data = DeflateBytes(part, false, content[0].info);
      part.clear();
      xml.Finish();  // the end tags of the elements still open
      after = part;
    }
    if (part.capacity() > kKeptBuffer) std::string().swap(part);
  }
  content[1].spool = &bodySpool_->spool();
  content[1].info = bodySpool_->result();
  // The end tags are the same in every document: deflated once.
  static const FixedPart kEnd(after);
  content[2] = kEnd.piece;

  std::string styles;
  {
    XmlWriter xml(&styles);
    StartRoot(xml, "office:document-styles");
    WriteFontFaces(xml);
    // The common styles, by the default font: kept by the thread's cache.
    std::string key;
    MarkupCache::StartKey(key, "odt:sd");
    const std::string* font0 = nullptr;
    if (auto it = faces_.find(0); it != faces_.end()) {
      font0 = &it->second.family;
      key.push_back('1');
      key += *font0;
    }
    xml.Start("office:styles");
    xml.Raw(MarkupCache::ForThread().Get(key, [font0](XmlWriter& x) {
      x.Start("style:default-style");
      x.Attribute("style:family", "paragraph");
      x.Empty("style:paragraph-properties", "style:tab-stop-distance", "0.5000in");
      // Text in the document's first font at the model's default height.
      x.Start("style:text-properties");
      if (font0 != nullptr) x.Attribute("style:font-name", *font0);
      x.Attribute("fo:font-size", Points(CharFormat().height));
      x.End();
      x.End();
      x.Start("style:style");
      x.Attribute("style:name", "Standard");
      x.Attribute("style:family", "paragraph");
      x.Attribute("style:class", "text");
      x.End();
      // What a paragraph after a page break takes once the table is full.
      x.Start("style:style");
      x.Attribute("style:name", "Page_20_Break");
      x.Attribute("style:display-name", "Page Break");
      x.Attribute("style:family", "paragraph");
      x.Attribute("style:parent-style-name", "Standard");
      x.Empty("style:paragraph-properties", "fo:break-before", "page");
      x.End();
    }));
    // A named style per paragraph format: changing it changes every
    // paragraph of that format.
    for (size_t i = 0; i < paragraphStyles_.size(); ++i) {
      if (!paragraphStyles_[i]->breakBefore) WriteParagraphStyle(xml, i);
    }
    xml.End();
    // The documents do not say their page size: Letter with one-inch margins.
    xml.Raw(MarkupCache::ForThread().Get("odt:sm", [](XmlWriter& x) {
      x.Start("office:automatic-styles");
      x.Start("style:page-layout");
      x.Attribute("style:name", "Letter");
      x.Start("style:page-layout-properties");
      x.Attribute("fo:page-width", "8.5000in");
      x.Attribute("fo:page-height", "11.0000in");
      x.Attribute("style:print-orientation", "portrait");
      for (const char* margin :
           {"fo:margin-top", "fo:margin-bottom", "fo:margin-left", "fo:margin-right"}) {
        x.Attribute(margin, "1.0000in");
      }
      x.End();
      x.End();
      x.End();
      x.Start("office:master-styles");
      x.Start("style:master-page");
      x.Attribute("style:name", "Standard");
      x.Attribute("style:page-layout-name", "Letter");
      x.End();
      x.End();
    }));
    xml.Finish();
  }

  std::string meta;
  {
    XmlWriter xml(&meta);
    StartRoot(xml, "office:document-meta");
    xml.Start("office:meta");
    xml.Start("meta:generator");
    xml.Text("jwconv");
    xml.End();
    xml.Start("meta:document-statistic");
    xml.Attribute("meta:paragraph-count", static_cast<int64_t>(paragraphs));
    xml.End();
    xml.Finish();
  }

  // The manifest: the same in every document.
  static const FixedPart kManifest([] {
    std::string manifest;
    {
      XmlWriter xml(&manifest);
      xml.Declaration();
      xml.Start("manifest:manifest");
      xml.Attribute("xmlns:manifest", "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0");
      xml.Attribute("manifest:version", kOdfVersion);
      struct Entry {
        const char* path;
        const char* type;
      };
      for (const Entry& e : {Entry{"/", kMimeType}, Entry{"content.xml", "text/xml"},
                             Entry{"styles.xml", "text/xml"}, Entry{"meta.xml", "text/xml"}}) {
        xml.Start("manifest:file-entry");
        xml.Attribute("manifest:full-path", e.path);
        if (std::strcmp(e.path, "/") == 0) xml.Attribute("manifest:version", kOdfVersion);
        xml.Attribute("manifest:media-type", e.type);
        xml.End();
      }
      xml.Finish();
    }
    return manifest;
  }());

  ZipPackage zip(out_);
  // First, stored, without extra fields: readers find the type at offset 38.
  zip.Add("mimetype", kMimeType, true);
  zip.AddDeflated("META-INF/manifest.xml", {kManifest.piece});
  zip.AddDeflated("content.xml", std::move(content));
  zip.Add("styles.xml", std::move(styles));
  zip.AddDeflated("meta.xml", {DeflatedParts::ForThread().Get(meta)});
  zip.Write();
}

}  // namespace jwhost
