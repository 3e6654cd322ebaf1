// The DOCX writer.
#include "formats/package/docx_writer.h"

#include "core/font_table.h"
#include "core/tab_layout.h"
#include "jwhost/writers.h"

namespace jwhost {

namespace {

constexpr char kW[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr char kRelationships[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kOfficeRelationships[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kSoftHyphen = "\xC2\xAD";
// The width between the margins of the page that sectPr gives (Letter,
// one-inch margins), twips.
constexpr int32_t kTextWidth = 12240 - 2 * 1440;

const char* DocxAlignment(int32_t alignment) {
  switch (alignment) {
    case kAlignCenter:
      return "center";
    case kAlignRight:
      return "right";
    case kAlignJustify:
      return "both";
    default:
      return "left";
  }
}

// "R1", "R12": a character style's id from its table index.
std::string StyleId(size_t index) {
  std::string id(1, 'R');
  id += std::to_string(index + 1);
  return id;
}

std::string Part(void (*write)(XmlWriter&, const void*), const void* context) {
  std::string xml;
  XmlWriter w(&xml);
  w.Declaration();
  write(w, context);
  w.Finish();
  return xml;
}

void Relationship(XmlWriter& w, const char* id, const std::string& type, const char* target) {
  w.Start("Relationship");
  w.Attribute("Id", id);
  w.Attribute("Type", type);
  w.Attribute("Target", target);
  w.End();
}

void ContentTypes(XmlWriter& w, const void*) {
  w.Start("Types");
  w.Attribute("xmlns", "http://schemas.openxmlformats.org/package/2006/content-types");
  struct Type {
    const char* key;
    const char* value;
    const char* type;
  };
  for (const Type& t : {
           Type{"Extension", "rels", "application/vnd.openxmlformats-package.relationships+xml"},
           Type{"Extension", "xml", "application/xml"},
       }) {
    w.Start("Default");
    w.Attribute(t.key, t.value);
    w.Attribute("ContentType", t.type);
    w.End();
  }
  for (const Type& t : {
           Type{"PartName", "/word/document.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"},
           Type{"PartName", "/word/styles.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"},
           Type{"PartName", "/word/settings.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"},
           Type{"PartName", "/word/fontTable.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml"},
           Type{"PartName", "/docProps/core.xml",
                "application/vnd.openxmlformats-package.core-properties+xml"},
           Type{"PartName", "/docProps/app.xml",
                "application/vnd.openxmlformats-officedocument.extended-properties+xml"},
       }) {
    w.Start("Override");
    w.Attribute(t.key, t.value);
    w.Attribute("ContentType", t.type);
    w.End();
  }
}

void PackageRelationships(XmlWriter& w, const void*) {
  w.Start("Relationships");
  w.Attribute("xmlns", kRelationships);
  Relationship(w, "rId1", std::string(kOfficeRelationships) + "officeDocument",
               "word/document.xml");
  Relationship(w, "rId2",
               "http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
               "core-properties",
               "docProps/core.xml");
  Relationship(w, "rId3", std::string(kOfficeRelationships) + "extended-properties",
               "docProps/app.xml");
}

void DocumentRelationships(XmlWriter& w, const void*) {
  w.Start("Relationships");
  w.Attribute("xmlns", kRelationships);
  Relationship(w, "rId1", std::string(kOfficeRelationships) + "styles", "styles.xml");
  Relationship(w, "rId2", std::string(kOfficeRelationships) + "settings", "settings.xml");
  Relationship(w, "rId3", std::string(kOfficeRelationships) + "fontTable", "fontTable.xml");
}

void Settings(XmlWriter& w, const void*) {
  w.Start("w:settings");
  w.Attribute("xmlns:w", kW);
  // Half an inch, the documents' usual tab interval, where a paragraph's own
  // stops run out.
  w.Empty("w:defaultTabStop", "w:val", "720");
  // Space after a paragraph and space before the next add up, as in the
  // PDF and ODT (without this, readers take the larger of the two).
  w.Start("w:compat");
  w.Empty("w:doNotUseHTMLParagraphAutoSpacing");
  w.End();
}

void CoreProperties(XmlWriter& w, const void*) {
  w.Start("cp:coreProperties");
  w.Attribute("xmlns:cp",
              "http://schemas.openxmlformats.org/package/2006/metadata/core-properties");
  w.Attribute("xmlns:dc", "http://purl.org/dc/elements/1.1/");
  w.Attribute("xmlns:dcterms", "http://purl.org/dc/terms/");
  w.Attribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  w.Start("cp:revision");
  w.Text("1");
  w.End();
}

void AppProperties(XmlWriter& w, const void* paragraphs) {
  w.Start("Properties");
  w.Attribute("xmlns", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties");
  w.Start("Application");
  w.Text("jwconv");
  w.End();
  w.Start("Paragraphs");
  w.Text(std::to_string(*static_cast<const uint64_t*>(paragraphs)));
  w.End();
}

void Fonts(XmlWriter& w, const std::string& font) {
  w.Start("w:rFonts");
  w.Attribute("w:ascii", font);
  w.Attribute("w:hAnsi", font);
  w.Attribute("w:cs", font);
  w.Attribute("w:eastAsia", font);
  w.End();
}

void Size(XmlWriter& w, int32_t halfPoints) {
  w.Empty("w:sz", "w:val", std::to_string(halfPoints).c_str());
  w.Empty("w:szCs", "w:val", std::to_string(halfPoints).c_str());
}

// A paragraph format's properties (w:pPr), in the order the schema has
// them: in a paragraph style, or on a paragraph once the table of styles is
// full.
void ParagraphProperties(XmlWriter& w, const ParagraphFormat& f) {
  w.Start("w:pPr");
  if (!f.tabs.empty()) {
    w.Start("w:tabs");
    for (const TabStop& stop : f.tabs) {
      // Aligned text stays in the column (the page's text width).
      const TabStop t = PrintedStop(stop, int64_t{kTextWidth} - f.rightIndent);
      w.Start("w:tab");
      w.Attribute("w:val", TabKindName(t.kind));
      if (t.leader == 46) {
        w.Attribute("w:leader", "dot");
      } else if (t.leader == 95) {
        w.Attribute("w:leader", "underscore");
      }
      w.Attribute("w:pos", int64_t{t.position});
      w.End();
    }
    w.End();
  }
  w.Start("w:spacing");
  w.Attribute("w:before", int64_t{f.spaceBefore});
  w.Attribute("w:after", int64_t{f.spaceAfter});
  if (f.lineSpacing > 0) {
    w.Attribute("w:line", int64_t{f.lineSpacing});
    w.Attribute("w:lineRule", "auto");
  }
  w.End();
  // The first line's indent is reported as an absolute value; WordprocessingML
  // wants it relative to the left one, as a first-line or a hanging indent.
  w.Start("w:ind");
  w.Attribute("w:left", int64_t{f.leftIndent});
  w.Attribute("w:right", int64_t{f.rightIndent});
  int64_t first = int64_t{f.firstIndent} - f.leftIndent;
  if (first >= 0) {
    w.Attribute("w:firstLine", first);
  } else {
    w.Attribute("w:hanging", -first);
  }
  w.End();
  w.Empty("w:jc", "w:val", DocxAlignment(f.alignment));
  w.End();
}

// "P1": the id of the paragraph style of the index-th distinct format
// (named "Format 1"): short, as every paragraph repeats it.
std::string FormatId(size_t index) {
  std::string id = "P";
  id += std::to_string(index + 1);
  return id;
}

struct FontsContext {
  const std::vector<FontFace>* fonts;
};

// word/fontTable.xml: each family that runs name, with its metric-compatible
// face as the alternative name, its generic family and its pitch.
void FontTable(XmlWriter& w, const void* context) {
  const auto& fonts = *static_cast<const FontsContext*>(context)->fonts;
  MarkupCache& cache = MarkupCache::ForThread();
  std::string key;
  w.Start("w:fonts");
  w.Attribute("xmlns:w", kW);
  for (const FontFace& f : fonts) {
    // Keyed by what the entry says, the family (any bytes) last.
    MarkupCache::StartKey(key, "docx:f");
    key += f.Docx();
    key.push_back('\0');
    key.push_back(f.Fixed() ? '1' : '0');
    key += f.face;
    key.push_back('\0');
    key += f.family;
    w.Raw(cache.Get(key, [&f](XmlWriter& x) {
      x.Start("w:font");
      x.Attribute("w:name", f.family);
      x.Empty("w:altName", "w:val", f.face);
      x.Empty("w:family", "w:val", f.Docx());
      x.Empty("w:pitch", "w:val", f.Fixed() ? "fixed" : "variable");
      x.End();
    }));
  }
}

struct StylesContext {
  const std::string* font;
  int32_t height;
  const std::vector<std::pair<std::string, int32_t>>* styles;
  const std::vector<ParagraphFormat>* paragraphs;
};

// word/styles.xml, of pieces of markup that the thread's cache keeps: the
// defaults (by font 0), each style's start (by its number) and its
// properties (by what they say).
void Styles(XmlWriter& w, const void* context) {
  const auto& c = *static_cast<const StylesContext*>(context);
  MarkupCache& cache = MarkupCache::ForThread();
  std::string key;
  w.Start("w:styles");
  w.Attribute("xmlns:w", kW);
  MarkupCache::StartKey(key, "docx:sd");
  key += std::to_string(c.height);
  key.push_back('\0');
  key += *c.font;
  w.Raw(cache.Get(key, [&c](XmlWriter& x) {
    x.Start("w:docDefaults");
    x.Start("w:rPrDefault");
    x.Start("w:rPr");
    if (!c.font->empty()) Fonts(x, *c.font);
    Size(x, c.height);
    x.End();
    x.End();
    x.Start("w:pPrDefault");
    x.Start("w:pPr");
    // Lines are not moved to keep a paragraph's first or last line company:
    // pages break where the PDF's do.
    x.Empty("w:widowControl", "w:val", "0");
    x.Start("w:spacing");
    x.Attribute("w:before", "0");
    x.Attribute("w:after", "0");
    x.Attribute("w:line", "240");
    x.Attribute("w:lineRule", "auto");
    x.End();
    x.End();
    x.End();
    x.End();
    x.Start("w:style");
    x.Attribute("w:type", "paragraph");
    x.Attribute("w:default", "1");
    x.Attribute("w:styleId", "Normal");
    x.Empty("w:name", "w:val", "Normal");
    x.End();
  }));
  // One paragraph style per distinct paragraph format, in the order the
  // document first uses them: changing one changes every paragraph of it.
  for (size_t i = 0; i < c.paragraphs->size(); ++i) {
    thread_local NumberedMarkup paragraphStarts("docx:sp");
    w.Raw(paragraphStarts.Get(i, [i](XmlWriter& x) {
      std::string name = "Format ";
      name += std::to_string(i + 1);
      x.Start("w:style");
      x.Attribute("w:type", "paragraph");
      x.Attribute("w:customStyle", "1");
      x.Attribute("w:styleId", FormatId(i));
      x.Empty("w:name", "w:val", name.c_str());
      x.Empty("w:basedOn", "w:val", "Normal");
      x.Empty("w:qFormat");
    }));
    const ParagraphFormat& f = (*c.paragraphs)[i];
    MarkupCache::StartKey(key, "docx:spp");
    AppendFormatKey(f, key);
    w.Raw(cache.Get(key, [&f](XmlWriter& x) { ParagraphProperties(x, f); }));
    w.Raw("</w:style>");
  }
  for (size_t i = 0; i < c.styles->size(); ++i) {
    const auto& [font, height] = (*c.styles)[i];
    thread_local NumberedMarkup characterStarts("docx:sc");
    w.Raw(characterStarts.Get(i, [i](XmlWriter& x) {
      std::string id = StyleId(i);
      x.Start("w:style");
      x.Attribute("w:type", "character");
      x.Attribute("w:customStyle", "1");
      x.Attribute("w:styleId", id);
      x.Empty("w:name", "w:val", id.c_str());
    }));
    MarkupCache::StartKey(key, "docx:scr");
    key += std::to_string(height);
    key.push_back('\0');
    key += font;
    w.Raw(cache.Get(key, [&font = font, height = height](XmlWriter& x) {
      x.Start("w:rPr");
      if (!font.empty()) Fonts(x, font);
      if (height > 0) Size(x, height);
      x.End();
    }));
    w.Raw("</w:style>");
  }
}

// The parts that every document carries as they are.
struct FixedParts {
  FixedPart contentTypes{Part(&ContentTypes, nullptr)};
  FixedPart packageRelationships{Part(&PackageRelationships, nullptr)};
  FixedPart documentRelationships{Part(&DocumentRelationships, nullptr)};
  FixedPart settings{Part(&Settings, nullptr)};
  FixedPart coreProperties{Part(&CoreProperties, nullptr)};
};

const FixedParts& Fixed() {
  static const FixedParts parts;
  return parts;
}

}  // namespace

DocxWriter::DocxWriter(OutputTarget& out)
    : out_(out),
      documentSpool_(std::make_unique<DeflateSpool>()),
      document_(std::make_unique<XmlWriter>(documentSpool_.get())) {
  document_->Declaration();
  document_->Start("w:document");
  document_->Attribute("xmlns:w", kW);
  document_->Start("w:body");
}

DocxWriter::~DocxWriter() = default;

void DocxWriter::Font(const FontEntry& font) {
  if (faces_.size() >= kMaxStyles || faces_.count(font.number) != 0) return;
  FontFace face = MapFont(font.name, font.kind);
  if (font.name.empty()) return;
  if (font.number == 0) defaultFont_ = face.family;
  faces_.emplace(font.number, face);
  for (const FontFace& f : fontTable_) {
    if (f.family == face.family) return;
  }
  fontTable_.push_back(std::move(face));
}

void DocxWriter::OpenParagraph(const ParagraphFormat& f) {
  // Made once per distinct format (a document has a few dozen) by an
  // XmlWriter into memory, like the runs' start tags.
  key_.clear();
  AppendFormatKey(f, key_);
  auto it = paragraphStarts_.find(key_);
  if (it == paragraphStarts_.end()) {
    // The markup names the style by its number alone, or (the table full)
    // carries the format itself: the thread's cache has it from the
    // documents before.
    MarkupCache& cache = MarkupCache::ForThread();
    const std::string* made;
    if (paragraphFormats_.size() < kMaxStyles) {
      thread_local NumberedMarkup starts("docx:p");
      made = &starts.Get(paragraphFormats_.size(), [this](XmlWriter& w) {
        w.Start("w:p");
        w.Start("w:pPr");
        w.Empty("w:pStyle", "w:val", FormatId(paragraphFormats_.size()).c_str());
        w.End();
        w.CloseStartTag();
      });
      paragraphFormats_.push_back(f);
    } else {
      MarkupCache::StartKey(cacheKey_, "docx:pd");
      cacheKey_ += key_;
      made = &cache.Get(cacheKey_, [&f](XmlWriter& w) {
        w.Start("w:p");
        ParagraphProperties(w, f);
        w.CloseStartTag();
      });
    }
    if (paragraphStarts_.size() >= kMaxStyles + kMaxRunStarts) {
      document_->Raw(*made);
      return;
    }
    it = paragraphStarts_.emplace(key_, *made).first;
  }
  document_->Raw(it->second);
}

void DocxWriter::OpenSpan(const CharFormat& format, const std::string* fontName) {
  run_ = format;
  // The font table's family for the font (fontTable.xml names its face).
  if (auto face = faces_.find(format.font); face != faces_.end()) {
    runFont_ = face->second.family;
  } else if (fontName != nullptr) {
    runFont_ = *fontName;
  } else {
    runFont_.clear();
  }
  runStyle_.clear();
  runDirect_ = false;
  bool font = !runFont_.empty() && runFont_ != defaultFont_;
  bool size = format.height > 0 && format.height != kDefaultHeight;
  if (font || size) {
    key_.assign(font ? runFont_ : std::string());
    key_.push_back('\0');
    key_ += std::to_string(size ? format.height : 0);
    auto it = styleIndex_.find(key_);
    if (it != styleIndex_.end()) {
      runStyle_ = StyleId(it->second);
    } else if (styles_.size() < kMaxStyles) {
      auto index = static_cast<uint32_t>(styles_.size());
      styleIndex_.emplace(key_, index);
      styles_.emplace_back(font ? runFont_ : std::string(), size ? format.height : 0);
      runStyle_ = StyleId(index);
    } else {
      runDirect_ = true;
    }
  }
  runStart_ = nullptr;
}

// The open span's run start tag and properties, made once per distinct
// format by an XmlWriter into memory.
const std::string& DocxWriter::RunStart() {
  if (runStart_ != nullptr) return *runStart_;
  std::string key = runStyle_;
  key.push_back('\0');
  key.push_back(static_cast<char>(run_.attributes));
  if (runDirect_) {
    key += runFont_;
    key.push_back('\0');
    key += std::to_string(run_.height);
  }
  if (auto it = runStarts_.find(key); it != runStarts_.end()) {
    runStart_ = &it->second;
    return *runStart_;
  }
  // The thread's cache has the markup from the documents before, keyed by
  // what RunProperties writes: the style's id, the attributes, and the
  // height and font that go on the run (the font last, as it may hold any
  // byte).
  const bool font = DirectFont();
  const bool size = DirectSize();
  MarkupCache::StartKey(cacheKey_, "docx:r");
  cacheKey_ += runStyle_;
  cacheKey_.push_back('\0');
  cacheKey_.push_back(static_cast<char>(run_.attributes));
  if (size) cacheKey_ += std::to_string(run_.height);
  cacheKey_.push_back('\0');
  if (font) cacheKey_ += runFont_;
  const std::string& made = MarkupCache::ForThread().Get(cacheKey_, [this](XmlWriter& w) {
    w.Start("w:r");
    RunProperties(w);
    w.CloseStartTag();
  });
  if (runStarts_.size() < kMaxRunStarts) {
    runStart_ = &runStarts_.emplace(std::move(key), made).first->second;
  } else {
    uncached_ = made;
    runStart_ = &uncached_;
  }
  return *runStart_;
}

// A run is opened at its first content, so that a span with none (or one
// that only held a field) leaves no empty run behind.
void DocxWriter::EnsureRun() {
  if (runOpen_) return;
  document_->Raw(RunStart());
  runOpen_ = true;
}

// Whether the run carries its font, and its height, itself.
bool DocxWriter::DirectFont() const {
  return runDirect_ && runFont_ != defaultFont_ && !runFont_.empty();
}

bool DocxWriter::DirectSize() const {
  return runDirect_ && run_.height != kDefaultHeight && run_.height > 0;
}

// The run's properties, in the order the schema has them.
void DocxWriter::RunProperties(XmlWriter& w) const {
  const uint8_t a = run_.attributes;
  const bool font = DirectFont();
  const bool size = DirectSize();
  if (runStyle_.empty() && !font && !size && a == 0) return;
  w.Start("w:rPr");
  if (!runStyle_.empty()) w.Empty("w:rStyle", "w:val", runStyle_.c_str());
  if (font) Fonts(w, runFont_);
  if (a & kBold) w.Empty("w:b");
  if (a & kItalic) w.Empty("w:i");
  if (a & kStrike) w.Empty("w:strike");
  if (size) Size(w, run_.height);
  if (a & kUnderline) w.Empty("w:u", "w:val", "single");
  if (a & kSuperscript) {
    w.Empty("w:vertAlign", "w:val", "superscript");
  } else if (a & kSubscript) {
    w.Empty("w:vertAlign", "w:val", "subscript");
  }
  w.End();
}

void DocxWriter::TextRun(std::string_view utf8) {
  XmlWriter& w = *document_;
  // Readers drop spaces at either end of a w:t, and may fold runs of them,
  // unless told to keep them.
  if (utf8.front() == ' ' || utf8.back() == ' ' || utf8.find("  ") != std::string_view::npos) {
    w.Raw("<w:t xml:space=\"preserve\">");
  } else {
    w.Raw("<w:t>");
  }
  w.RawText(utf8);
  w.Raw("</w:t>");
}

void DocxWriter::Text(std::string_view utf8) {
  EnsureRun();
  // The optional hyphen is an element of its own.
  for (size_t at = 0;;) {
    size_t hyphen = utf8.find(kSoftHyphen, at);
    size_t end = hyphen == std::string_view::npos ? utf8.size() : hyphen;
    if (end > at) TextRun(utf8.substr(at, end - at));
    if (hyphen == std::string_view::npos) break;
    document_->Raw("<w:softHyphen/>");
    at = hyphen + kSoftHyphen.size();
  }
}

void DocxWriter::Tab() {
  EnsureRun();
  document_->Raw("<w:tab/>");
}

void DocxWriter::LineBreak() {
  EnsureRun();
  document_->Raw("<w:br/>");
}

void DocxWriter::PageBreak() {
  EnsureRun();
  document_->Raw("<w:br w:type=\"page\"/>");
}

// A field is a run of its own inside w:fldSimple, with the span's format;
// its text is what the text output shows, until a reader updates it.
void DocxWriter::Field(FieldKind kind) {
  XmlWriter& w = *document_;
  CloseSpan();
  switch (kind) {
    case FieldKind::kPageNumber:
      w.Raw("<w:fldSimple w:instr=\" PAGE \">");
      break;
    case FieldKind::kTime:
      w.Raw("<w:fldSimple w:instr=\" TIME \">");
      break;
    case FieldKind::kDate:
      w.Raw("<w:fldSimple w:instr=\" DATE \">");
      break;
  }
  w.Raw(RunStart());
  TextRun(kind == FieldKind::kPageNumber ? "#" : kind == FieldKind::kTime ? "[time]" : "[date]");
  w.Raw("</w:r></w:fldSimple>");
}

void DocxWriter::CloseSpan() {
  if (runOpen_) document_->Raw("</w:r>");
  runOpen_ = false;
}

void DocxWriter::CloseParagraph() {
  CloseSpan();
  document_->Raw("</w:p>");
}

void DocxWriter::EndDocument(uint64_t paragraphs) {
  XmlWriter& w = *document_;
  // The documents do not say their page size: Letter with one-inch margins.
  w.Start("w:sectPr");
  w.Start("w:pgSz");
  w.Attribute("w:w", "12240");
  w.Attribute("w:h", "15840");
  w.End();
  w.Start("w:pgMar");
  for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"}) w.Attribute(side, "1440");
  w.Attribute("w:header", "720");
  w.Attribute("w:footer", "720");
  w.Attribute("w:gutter", "0");
  w.End();
  w.End();
  w.Finish();
  documentSpool_->Finish(true);

  StylesContext styles{&defaultFont_, kDefaultHeight, &styles_, &paragraphFormats_};
  FontsContext fonts{&fontTable_};
  ZipPackage zip(out_);
  const FixedParts& fixed = Fixed();
  zip.AddDeflated("[Content_Types].xml", {fixed.contentTypes.piece});
  zip.AddDeflated("_rels/.rels", {fixed.packageRelationships.piece});
  zip.AddDeflated("word/document.xml",
                  {ZipPackage::Piece{"", &documentSpool_->spool(), documentSpool_->result()}});
  zip.AddDeflated("word/_rels/document.xml.rels", {fixed.documentRelationships.piece});
  zip.Add("word/styles.xml", Part(&Styles, &styles));
  zip.AddDeflated("word/settings.xml", {fixed.settings.piece});
  DeflatedParts& small = DeflatedParts::ForThread();
  zip.AddDeflated("word/fontTable.xml", {small.Get(Part(&FontTable, &fonts))});
  zip.AddDeflated("docProps/core.xml", {fixed.coreProperties.piece});
  zip.AddDeflated("docProps/app.xml", {small.Get(Part(&AppProperties, &paragraphs))});
  zip.Write();
}

}  // namespace jwhost
