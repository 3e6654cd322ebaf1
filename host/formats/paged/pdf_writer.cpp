// PDF and page images: the layout engine over Pango and the two Cairo
// surfaces it draws on.
//
// Units: the layout works in points (Pango's context runs at 72 dpi, so
// that one Pango unit is 1/1024 point and Cairo's PDF units are the same
// points); twips are divided by 20, half points by 2.
//
// Streaming: text is gathered per paragraph and laid out when the
// paragraph ends, or earlier once more than kPieceBytes have come: every
// line but the last of that piece is placed, and the last line's text is
// laid out again with what follows. No layout ever holds more than a piece,
// whatever the paragraph's length, and a placed line is drawn at once onto
// the page in progress, which is handed to the surface when it is full.
#include "formats/paged/pdf_writer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <numbers>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/tab_layout.h"
#include "formats/paged/shape_cache.h"
#include "jwhost/convert.h"
#include "jwhost/error.h"
#include "jwhost/layout.h"
#include "jwhost/output.h"

namespace jwhost {

namespace {

constexpr double kMargin = 72.0;                  // points: one inch on every side
constexpr double kTwip = 1.0 / 20.0;              // points
constexpr size_t kPieceBytes = size_t{8} * 1024;  // text laid out at a time, at least
// The words shaped once (formats/paged/shape_cache.h): at most so many,
// and so many bytes.
constexpr size_t kShapedWords = 16384;
// The word path (PagedWriter::BuildWords) is off unless the environment
// sets JWHOST_PAGED_WORD_PATH=1. Its pages are Pango's: its lines break
// where Pango's layout breaks them, its glyphs have the layout's advances
// and are drawn run by run as Pango's renderer draws them (the benchmark's
// documents and the layout fixtures come out byte for byte the same PDFs
// with it on; the layout check compares the two). But it is not faster
// yet: the benchmark's paragraphs mostly have right, centre or decimal
// stops, which it leaves to Pango's layout (Pango narrows such a tab as its
// text comes), so that most of the shaping is still Pango's.
bool WordPathChosen() {
  const char* chosen = std::getenv("JWHOST_PAGED_WORD_PATH");
  return chosen != nullptr && std::string_view(chosen) == "1";
}
constexpr size_t kShapedBytes = size_t{8} * 1024 * 1024;
// What Produced() counts besides the text: a line and a page cost about as
// much as their share of a page's content stream and objects.
constexpr uint64_t kLineCost = 32;
constexpr uint64_t kPageCost = 2048;
// Character heights beyond this are drawn at it: 720 pt is ten inches, a
// character as tall as the text area of a page.
constexpr int32_t kMaxHeight = 1440;  // half points
// The sub- and superscript size and shift, as fractions of the run's size.
constexpr double kScriptScale = 0.58;
constexpr double kScriptRise = 0.33;

// Markers in the paragraph buffer for what is only known when a line is
// laid out: the fields. The buffer never holds other C0 controls (Text
// drops them), so these cannot be confused with text.
constexpr char kPageMarker = '\x01';
constexpr char kTimeMarker = '\x02';
constexpr char kDateMarker = '\x03';
// A line break inside the paragraph: LINE SEPARATOR breaks the line without
// starting a Pango paragraph, so that the first-line indent is not applied
// again and the line before it is not justified.
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";

struct PageSize {
  double width;
  double height;
};

PageSize SizeOf(const std::string& name) {
  if (name == "a4") return {595.2756, 841.8898};  // 210 x 297 mm
  return {612.0, 792.0};                          // Letter, 8.5 x 11 in
}

bool FamilyInstalled(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  bool found = fonts != nullptr && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

// The time that fields and the PDF's dates show: SOURCE_DATE_EPOCH when it
// is set (in UTC, so that output is reproducible), else now (local time).
struct ConversionTime {
  std::string date;     // "2026-12-25"
  std::string time;     // "14:05"
  std::string iso8601;  // "2026-12-25T14:05:00Z" or with the local offset
};

ConversionTime TimeOfConversion() {
  std::time_t now = std::time(nullptr);
  bool fixed = false;
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(epoch, &end, 10);
    if (errno == 0 && end != epoch && *end == '\0' && v >= 0) {
      now = static_cast<std::time_t>(v);
      fixed = true;
    }
  }
  std::tm tm{};
  if (fixed) {
    gmtime_r(&now, &tm);
  } else {
    localtime_r(&now, &tm);
  }
  ConversionTime t;
  char b[96];
  std::strftime(b, sizeof b, "%Y-%m-%d", &tm);
  t.date = b;
  std::strftime(b, sizeof b, "%H:%M", &tm);
  t.time = b;
  if (fixed) {
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  } else {
    long off = tm.tm_gmtoff / 60;
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 60,
                  std::labs(off) % 60);
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
    std::strcat(b, zone);
  }
  t.iso8601 = b;
  return t;
}

std::string TitleOf(const std::string& source) {
  size_t slash = source.rfind('/');
  std::string base = slash == std::string::npos ? source : source.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base == "-" ? std::string() : base;
}

// --- surfaces -------------------------------------------------------------------

// Where finished pages go. BeginPage gives a context whose units are points
// from the page's top left corner; EndPage hands the page over.
class PageSurface {
 public:
  virtual ~PageSurface() = default;
  virtual cairo_t* BeginPage(uint32_t number) = 0;
  virtual void EndPage() = 0;
  // After the last page; throws HostError when the output failed.
  virtual void Finish() = 0;
  // Only the first chosen page can be written (page images to one stream).
  virtual bool SinglePage() const { return false; }
  virtual void SetTitle(const std::string&) {}
};

cairo_status_t WriteToTarget(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<OutputTarget*>(closure)->Write(
      std::string_view(reinterpret_cast<const char*>(data), length));
  return CAIRO_STATUS_SUCCESS;
}

void CheckCairo(cairo_status_t status, const char* what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw HostError(ErrorKind::kOutput, "",
                    std::string(what) + ": " + cairo_status_to_string(status));
  }
}

class PdfSurface : public PageSurface {
 public:
  PdfSurface(OutputTarget& out, PageSize size, const ConversionTime& time) {
    // Cairo writes each page's content stream when the page is shown and
    // the fonts, subset to the glyphs used, when the surface is finished.
    surface_ = cairo_pdf_surface_create_for_stream(&WriteToTarget, &out, size.width, size.height);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "jwconv");
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, time.iso8601.c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_MOD_DATE, time.iso8601.c_str());
    cr_ = cairo_create(surface_);
  }
  ~PdfSurface() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  // The document information is written when the surface is finished.
  void SetTitle(const std::string& title) override {
    if (!title.empty()) {
      cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
    }
  }
  cairo_t* BeginPage(uint32_t) override { return cr_; }
  void EndPage() override { cairo_show_page(cr_); }
  void Finish() override {
    CheckCairo(cairo_status(cr_), "cannot draw the PDF");
    cairo_surface_finish(surface_);
    CheckCairo(cairo_surface_status(surface_), "cannot write the PDF");
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// Page images. Into a file target's folder, each page goes to a file of a
// private folder beside it (OutputTarget::PagesFolderFor, registered for the
// signal handlers) as soon as it is drawn; Finish renames them all into
// place, removes the folder and tells the target that its own file is not
// wanted. A failure (the destructor without Finish) removes the folder with
// what it holds: no page has a name of its own until the document is whole.
class PngSurface : public PageSurface {
 public:
  PngSurface(OutputTarget& out, PageSize size, int dpi, bool pageFiles) : out_(out) {
    scale_ = dpi / 72.0;
    int w = static_cast<int>(std::lround(size.width * scale_));
    int h = static_cast<int>(std::lround(size.height * scale_));
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // Standard output, a device or a pipe cannot have files beside it.
    single_ = !pageFiles || out.direct();
  }
  ~PngSurface() override {
    if (cr_) cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
    if (folderSlot_ >= 0) RemovePagesFolder(folder_, folderSlot_);
  }
  bool SinglePage() const override { return single_; }

  cairo_t* BeginPage(uint32_t number) override {
    number_ = number;
    cr_ = cairo_create(surface_);
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_scale(cr_, scale_, scale_);
    return cr_;
  }

  void EndPage() override {
    CheckCairo(cairo_status(cr_), "cannot draw the page image");
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_flush(surface_);
    if (single_) {
      CheckCairo(cairo_surface_write_to_png_stream(surface_, &WriteToTarget, &out_),
                 "cannot write the page image");
      return;
    }
    const std::string path = PageImagePath(out_.path(), number_);
    if (folderSlot_ < 0) {
      folder_ = out_.PagesFolderFor(out_.path());
      if (CreatePagesFolder(folder_, folderSlot_) != 0) {
        throw HostError(ErrorKind::kOutput, path,
                        std::string("cannot create the page image: ") + std::strerror(errno));
      }
    }
    const std::string temp = folder_ + "/" + std::to_string(number_) + ".png";
    // Its mode is the umask's, which the kernel applies (reading the umask
    // would set it, for every thread of the process).
    int fd = CreateInPagesFolder(temp);
    if (fd < 0) {
      throw HostError(ErrorKind::kOutput, path,
                      std::string("cannot create the page image: ") + std::strerror(errno));
    }
    pages_.push_back(number_);
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
      int err = errno;
      ::close(fd);
      throw HostError(ErrorKind::kOutput, path,
                      std::string("cannot write the page image: ") + std::strerror(err));
    }
    struct Sink {
      std::FILE* f;
      int error = 0;
    } sink{f};
    cairo_status_t status = cairo_surface_write_to_png_stream(
        surface_,
        [](void* closure, const unsigned char* data, unsigned int length) {
          auto* s = static_cast<Sink*>(closure);
          if (std::fwrite(data, 1, length, s->f) == length) return CAIRO_STATUS_SUCCESS;
          if (s->error == 0) s->error = errno;
          return CAIRO_STATUS_WRITE_ERROR;
        },
        &sink);
    if (std::fclose(f) != 0 && sink.error == 0) sink.error = errno;
    if (status != CAIRO_STATUS_SUCCESS || sink.error != 0) {
      std::string cause =
          sink.error != 0 ? std::strerror(sink.error) : cairo_status_to_string(status);
      throw HostError(ErrorKind::kOutput, path, "cannot write the page image: " + cause);
    }
  }

  void Finish() override {
    if (single_) return;
    for (size_t i = 0; i < pages_.size(); ++i) {
      const std::string temp = folder_ + "/" + std::to_string(pages_[i]) + ".png";
      const std::string path = PageImagePath(out_.path(), pages_[i]);
      if (::rename(temp.c_str(), path.c_str()) != 0) {
        // The pages already in place stay: they are whole.
        throw HostError(ErrorKind::kOutput, path,
                        std::string("cannot put the page image in place: ") + std::strerror(errno));
      }
    }
    pages_.clear();
    if (folderSlot_ >= 0) RemovePagesFolder(folder_, folderSlot_);
    folderSlot_ = -1;
    out_.Discard();
  }

 private:
  OutputTarget& out_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  double scale_ = 1;
  bool single_ = false;
  uint32_t number_ = 0;
  std::string folder_;           // the private folder of the pages written
  int folderSlot_ = -1;          // its entry in the table of files in progress; -1: none
  std::vector<uint32_t> pages_;  // written into the folder, not yet in place
};

// --- the layout engine -------------------------------------------------------------

// Cairo 1.16 (Debian 12's) cannot lay out with fonts in several threads at
// once. Run side by side without this lock (-j 8, 64 documents of the
// benchmark's corpus), three faults of the library showed, in turn, as each
// was worked around:
// - a crash (SIGSEGV, every run): the FreeType glyph loader that
//   cairo_scaled_font_glyph_extents calls (from Pango's glyph extents, in
//   pango_layout_get_line_count) reads the glyph slot (face->glyph) of an
//   FT_Face that another thread has just closed. Cairo keeps the faces it
//   opens from fontconfig patterns in one table for the process, at most
//   ten open; a thread that opens an eleventh closes one that looks unused
//   without taking that font's lock, while another thread takes it. The
//   writers use twelve faces (three Liberation families, four styles); with
//   one family (four faces) it never crashed. (Debian's Cairo has no
//   symbols here: the faulting load is at FT_FaceRec's glyph field in the
//   disassembly, and the table's eviction is Cairo 1.16's own code.)
// - with faces of the application's own shared by the threads (FC_FT_FACE
//   in the fonts' patterns, which Cairo never closes): different line
//   breaks in 10 to 20 of the 64 documents, run to run, since
//   cairo_ft_scaled_font_lock_face lets go of the face's lock before Pango
//   uses the face, whose size another thread sets meanwhile;
// - with a face of each thread's own: a deadlock within a few documents.
//   The process-wide cache of glyph pages takes its lock and then, to evict
//   a page, the lock of the page's font; a thread that holds its font's
//   lock takes the cache's lock to thaw it.
// The paged writers of one process therefore lay out one document at a
// time, each holding this lock from its first call to its destruction; a
// batch converts several paged documents at once in processes of their own
// (BatchRule in core/format_registry.h), as it does with --timeout.
std::mutex& LayoutMutex() {
  static std::mutex mutex;
  return mutex;
}

// A character format from this span on, in the paragraph buffer.
struct Span {
  size_t start;  // byte offset in the buffer
  CharFormat format;
};

// A tab of the laid-out text: where it is and how big its leader is drawn.
struct TabMark {
  int index;    // byte index in the layout's text
  double size;  // the font size of its run, points
};

// One piece of text as Pango laid it out, with what is needed to map it
// back to the buffer.
struct Piece {
  PangoLayout* layout = nullptr;
  std::string text;
  // Fields expanded: (layout index, layout length, buffer index), in order.
  struct Expansion {
    int at;
    int length;
    size_t bufferAt;
  };
  std::vector<Expansion> expansions;
  std::vector<TabMark> tabs;
  std::vector<int> pageFields;  // layout indexes of page number fields
  double origin = 0;            // points from the margin: the layout's x = 0
  int indent = 0;               // Pango units, as set on the layout
  ~Piece() {
    if (layout) g_object_unref(layout);
  }
  // The buffer index of a layout index (a field's expansion maps to the
  // field as a whole).
  size_t BufferIndex(int index) const {
    long delta = 0;
    for (const Expansion& e : expansions) {
      if (index < e.at) break;
      if (index < e.at + e.length) return e.bufferAt;
      delta += e.length - 1;
    }
    return static_cast<size_t>(index - delta);
  }
};

class PagedWriter : public ModelSink {
 public:
  PagedWriter(std::unique_ptr<PageSurface> surface, const ConvertOptions& options, PageSize size,
              ConversionTime time)
      : lock_(LayoutMutex()),
        surface_(std::move(surface)),
        page_(options.page),
        size_(size),
        time_(std::move(time)) {
    if (surface_->SinglePage()) {
      page_.lastPage = std::max<uint32_t>(page_.firstPage, 1);
    }
    if (page_.firstPage == 0) page_.firstPage = 1;
    // Metrics neither hinted nor rounded, so that a page image is the PDF's
    // page drawn at its resolution: lines break in the same places.
    // A font map of the document's own rather than the thread's default:
    // that one would be freed when the thread ends, outside the lock.
    fontMap_ = pango_cairo_font_map_new();
    context_ = pango_font_map_create_context(fontMap_);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context_, fo);
    cairo_font_options_destroy(fo);
    pango_cairo_context_set_resolution(context_, 72.0);
    pango_context_set_round_glyph_positions(context_, FALSE);
    // The documents are Western European text: line breaking and the fonts
    // chosen do not depend on the process's locale.
    pango_context_set_language(context_, pango_language_from_string("en"));
    shapes_ = std::make_unique<ShapeCache>(kShapedWords, kShapedBytes,
                                           pango_context_get_language(context_));
    runGlyphs_ = pango_glyph_string_new();
  }
  ~PagedWriter() override {
    shapes_.reset();
    pango_glyph_string_free(runGlyphs_);
    for (auto& [key, lf] : loaded_) {
      if (lf.font) g_object_unref(lf.font);
    }
    for (auto& [key, desc] : fontCache_) pango_font_description_free(desc);
    for (auto& [font, h] : heights_) g_object_unref(font);
    g_object_unref(context_);
    g_object_unref(fontMap_);
  }

  void StartDocument(const DocumentInfo& info) override {
    surface_->SetTitle(TitleOf(info.source));
    tabInterval_ = info.tabInterval;
    StartPage();
  }

  void Font(const FontEntry& font) override {
    families_[font.number] = InstalledFamily(font.name, font.kind);
  }

  void OpenParagraph(const ParagraphFormat& format) override {
    if (Idle()) return;
    para_ = format;
    spans_.clear();
    buffer_.clear();
    firstLine_ = true;
    linesPlaced_ = 0;
    ruler_.Reset(format, tabInterval_, TextWidth() - format.rightIndent * kTwip);
    otherStops_ = false;
    for (const PlacedTab& stop : ruler_.StopsUpTo(TextWidth())) {
      if (stop.kind != kTabLeft) otherStops_ = true;
    }
    spacing_ = format.lineSpacing <= 0 ? 1.0 : std::clamp(format.lineSpacing, 60, 2400) / 240.0;
    y_ += std::max(0, format.spaceBefore) * kTwip;
  }

  void OpenSpan(const CharFormat& format, const std::string*) override {
    if (Idle()) return;
    lastFormat_ = format;
    if (!spans_.empty() && spans_.back().start == buffer_.size()) {
      spans_.back().format = format;
    } else {
      spans_.push_back({buffer_.size(), format});
    }
  }

  void Text(std::string_view utf8) override {
    if (Idle()) return;
    for (char c : utf8) {
      if (static_cast<unsigned char>(c) >= 0x20) buffer_.push_back(c);
    }
    text_ += utf8.size();
    if (buffer_.size() >= kPieceBytes) LayOut(false);
  }
  void Tab() override { Append("\t"); }
  void LineBreak() override { Append(kLineSeparator); }
  void Field(FieldKind kind) override {
    Append(std::string_view(kind == FieldKind::kPageNumber ? &kPageMarker
                            : kind == FieldKind::kTime     ? &kTimeMarker
                                                           : &kDateMarker,
                            1));
  }
  void PageBreak() override {
    if (Idle()) return;
    if (!buffer_.empty()) LayOut(true);
    NewPage();
  }

  void CloseParagraph() override {
    if (Idle()) return;
    if (!buffer_.empty() || linesPlaced_ == 0) LayOut(true);
    y_ += std::max(0, para_.spaceAfter) * kTwip;
    buffer_.clear();
    spans_.clear();
  }

  void EndDocument(uint64_t) override {
    if (failure_) throw HostError(failure_->first, "", failure_->second);
    if (!done_) EndPage();
    if (emitted_ == 0) {
      throw HostError(ErrorKind::kOutput, "",
                      "--pages " + std::to_string(page_.firstPage) + "-" +
                          (page_.lastPage ? std::to_string(page_.lastPage) : std::string()) +
                          " chooses no page: the document has " + std::to_string(pageNumber_) +
                          (pageNumber_ == 1 ? " page" : " pages"));
    }
    surface_->Finish();
  }

  uint64_t Produced() const override {
    return text_ + lines_ * kLineCost + uint64_t{pageNumber_} * kPageCost;
  }

 private:
  // Nothing more is laid out: the last chosen page is out, or the page
  // limit was passed.
  bool Idle() const { return done_ || failure_.has_value(); }

  void Append(std::string_view s) {
    if (Idle()) return;
    buffer_.append(s);
    ++text_;
  }

  // --- pages ---

  double Top() const { return kMargin; }
  double Bottom() const { return size_.height - kMargin; }
  double TextWidth() const { return size_.width - 2 * kMargin; }

  // Where the piece's lines start: the first line at the first-line indent,
  // the others at the left indent. Sets the piece's origin and its indent
  // (Pango's: the first line's offset from the others, negative for a
  // hanging first line) and returns the lines' width in Pango units.
  int Frame(Piece& piece) const {
    double left = para_.leftIndent * kTwip;
    double first = para_.firstIndent * kTwip;
    double right = para_.rightIndent * kTwip;
    if (!firstLine_) first = left;
    piece.origin = std::min(left, first);
    double width = TextWidth() - right - piece.origin;
    if (width < 36) width = 36;  // indents past the margin: half an inch stays
    piece.indent = static_cast<int>((first - left) * PANGO_SCALE);
    return static_cast<int>(width * PANGO_SCALE);
  }

  void StartPage() {
    ++pageNumber_;
    if (page_.maxPages != 0 && pageNumber_ > page_.maxPages) {
      std::string why = page_.limitedBySize < 0
                            ? std::string()
                            : " (the limit of a file of " + std::to_string(page_.limitedBySize) +
                                  " bytes, whose runs expand)";
      failure_.emplace(ErrorKind::kOutputLimit, "the document runs to more than " +
                                                    std::to_string(page_.maxPages) + " pages" +
                                                    why + "; raise the limit with --max-pages");
      // At once: the reader keeps the error and stops reading, rather than
      // read the rest of a document whose pages are no longer laid out.
      throw HostError(failure_->first, "", failure_->second);
    }
    drawing_ = pageNumber_ >= page_.firstPage;
    cr_ = drawing_ ? surface_->BeginPage(pageNumber_) : nullptr;
    if (cr_) cairo_set_source_rgb(cr_, 0, 0, 0);
    y_ = Top();
    pageHasLines_ = false;
  }

  void EndPage() {
    if (drawing_) {
      surface_->EndPage();
      ++emitted_;
    }
    cr_ = nullptr;
    if (page_.lastPage != 0 && pageNumber_ >= page_.lastPage) done_ = true;
  }

  void NewPage() {
    EndPage();
    if (!done_) StartPage();
  }

  // --- fonts ---

  const std::string& FamilyOf(uint32_t font) {
    auto it = families_.find(font);
    if (it != families_.end()) return it->second;
    static const std::string kDefault = "Liberation Serif";
    return kDefault;
  }

  // The font description of a format (size as drawn: scripts smaller),
  // owned by the cache.
  PangoFontDescription* FontFor(const CharFormat& f) {
    uint64_t key = FontKey(f);
    auto it = fontCache_.find(key);
    if (it != fontCache_.end()) return it->second;
    if (fontCache_.size() > 4096) {
      for (auto& [k, desc] : fontCache_) pango_font_description_free(desc);
      fontCache_.clear();
    }
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, FamilyOf(f.font).c_str());
    pango_font_description_set_weight(
        desc, (f.attributes & kBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(
        desc, (f.attributes & kItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    double size = SizeOf(f);
    if (f.attributes & (kSuperscript | kSubscript)) size *= kScriptScale;
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    fontCache_.emplace(key, desc);
    return desc;
  }

  static double SizeOf(const CharFormat& f) { return std::clamp(f.height, 1, kMaxHeight) / 2.0; }

  // --- laying out ---

  const CharFormat& FormatAt(size_t spanIndex) const {
    return spanIndex < spans_.size() ? spans_[spanIndex].format : lastFormat_;
  }

  // Places the lines of a piece laid out in `count` lines (`startOf(i)`:
  // the layout index where line i starts); with `all` every line,
  // otherwise all but the last. Returns the layout index from which the
  // text goes back to the buffer (setting `again` when it is to be laid
  // out at once), or -1 when the piece was placed whole.
  template <class StartFn, class TrailingFn, class FitsFn, class PlaceFn>
  int PlaceLines(const Piece& piece, int count, bool all, bool& again, StartFn startOf,
                 TrailingFn trailingTab, FitsFn fits, PlaceFn place) {
    for (int i = 0; i < count && !Idle(); ++i) {
      if (!all && i == count - 1 && count > 1) return startOf(i);
      if (!fits(i)) {
        NewPage();
        if (Idle()) break;
        if (!piece.pageFields.empty() && piece.pageFields.back() >= startOf(i)) {
          // A page number field of this text comes on a later page than
          // the one it was laid out for: the rest is laid out again with
          // the new number.
          again = true;
          return startOf(i);
        }
      }
      // A line that was broken after a tab: the tab goes to the next line
      // with the text after it, as editors wrap a tab whose text does not
      // fit; the rest is laid out again from the tab.
      int tab = i + 1 < count ? trailingTab(i) : -1;
      place(i, tab);
      if (tab >= 0) {
        again = true;
        return tab;
      }
    }
    return -1;
  }

  // Lays out the buffer and places its lines; with `all` every line,
  // otherwise all but the last, whose text stays in the buffer to be laid
  // out again with what follows.
  void LayOut(bool all) {
    bool again = true;
    while (again && !Idle()) {
      again = false;
      size_t consumed = buffer_.size();
      // Prose goes by the word path; what it does not draw (see
      // BuildWords) by Pango's layout.
      WordPiece words;
      if (wordPath_ && BuildWords(words) && BreakWords(words)) {
        const Piece& piece = words.piece;
        const int count = static_cast<int>(words.lineStarts.size()) - 1;
        auto startOf = [&](int i) { return words.charByte[words.lineStarts[i]]; };
        int from = PlaceLines(
            piece, count, all, again, startOf,
            [&](int i) {
              int end = startOf(i + 1);
              if (end - startOf(i) > 1 && piece.text[static_cast<size_t>(end - 1)] == '\t') {
                return end - 1;
              }
              return -1;
            },
            [&](int i) { return FitsPitch(LineFonts(words, i).pitch); },
            [&](int i, int tab) { PlaceWords(words, i, tab); });
        if (from >= 0) consumed = piece.BufferIndex(from);
      } else {
        Piece piece;
        Build(piece);
        const int count = pango_layout_get_line_count(piece.layout);
        auto line = [&](int i) { return pango_layout_get_line_readonly(piece.layout, i); };
        int from = PlaceLines(
            piece, count, all, again, [&](int i) { return line(i)->start_index; },
            [&](int i) { return TrailingTab(piece, line(i)); },
            [&](int i) { return Fits(line(i)); },
            [&](int i, int tab) { Place(piece, line(i), i, tab); });
        if (from >= 0) consumed = piece.BufferIndex(from);
      }
      Consume(consumed);
      if (all && !buffer_.empty()) again = true;
    }
    if (all) {
      buffer_.clear();
      if (spans_.size() > 1) spans_.erase(spans_.begin(), spans_.end() - 1);
      if (!spans_.empty()) spans_.front().start = 0;
    }
  }

  // Drops the first `n` bytes of the buffer.
  void Consume(size_t n) {
    if (n == 0) return;
    buffer_.erase(0, n);
    size_t keep = 0;
    while (keep + 1 < spans_.size() && spans_[keep + 1].start <= n) ++keep;
    spans_.erase(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(keep));
    for (Span& s : spans_) s.start = s.start > n ? s.start - n : 0;
  }

  // The piece's text from the buffer, fields expanded; `span(index, start,
  // end)` for each span's bytes of it that are not empty.
  template <class SpanFn>
  void ExpandText(Piece& piece, SpanFn&& span) {
    std::string& text = piece.text;
    text.reserve(buffer_.size() + 16);
    std::string pageDigits = std::to_string(pageNumber_);
    for (size_t s = 0; s < std::max<size_t>(spans_.size(), 1); ++s) {
      size_t from = s < spans_.size() ? spans_[s].start : 0;
      size_t to = s + 1 < spans_.size() ? spans_[s + 1].start : buffer_.size();
      const CharFormat& f = FormatAt(s);
      auto start = static_cast<guint>(text.size());
      for (size_t i = from; i < to; ++i) {
        char c = buffer_[i];
        std::string_view expansion;
        if (c == kPageMarker) {
          piece.pageFields.push_back(static_cast<int>(text.size()));
          expansion = pageDigits;
        } else if (c == kTimeMarker) {
          expansion = time_.time;
        } else if (c == kDateMarker) {
          expansion = time_.date;
        } else {
          if (c == '\t') piece.tabs.push_back({static_cast<int>(text.size()), SizeOf(f)});
          text.push_back(c);
          continue;
        }
        piece.expansions.push_back(
            {static_cast<int>(text.size()), static_cast<int>(expansion.size()), i});
        text.append(expansion);
      }
      auto end = static_cast<guint>(text.size());
      if (end != start) span(s, start, end);
    }
  }

  void Build(Piece& piece) {
    piece.layout = pango_layout_new(context_);
    PangoLayout* layout = piece.layout;
    pango_layout_set_width(layout, Frame(piece));
    pango_layout_set_indent(layout, piece.indent);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    pango_layout_set_justify(layout, para_.alignment == kAlignJustify);
    pango_layout_set_font_description(layout, FontFor(FormatAt(0)));

    // The stops of the tab routine (core/tab_layout.h), its default ones
    // past the last up to the line's end; Pango aligns the text at them.
    PangoTabArray* tabs = pango_tab_array_new(0, FALSE);
    int n = 0;
    for (const PlacedTab& s : ruler_.StopsUpTo(TextWidth())) {
      double rel = s.position - piece.origin;
      if (rel <= 0) continue;
      PangoTabAlign align = s.kind == kTabRight     ? PANGO_TAB_RIGHT
                            : s.kind == kTabCenter  ? PANGO_TAB_CENTER
                            : s.kind == kTabDecimal ? PANGO_TAB_DECIMAL
                                                    : PANGO_TAB_LEFT;
      pango_tab_array_resize(tabs, n + 1);
      pango_tab_array_set_tab(tabs, n, align, static_cast<int>(rel * PANGO_SCALE));
      if (align == PANGO_TAB_DECIMAL) pango_tab_array_set_decimal_point(tabs, n, '.');
      ++n;
    }
    pango_layout_set_tabs(layout, tabs);
    pango_tab_array_free(tabs);

    // The text, fields expanded, and one set of attributes per span.
    PangoAttrList* attrs = pango_attr_list_new();
    ExpandText(piece, [&](size_t s, guint start, guint end) {
      const CharFormat& f = FormatAt(s);
      auto add = [&](PangoAttribute* a) {
        a->start_index = start;
        a->end_index = end;
        pango_attr_list_insert(attrs, a);
      };
      add(pango_attr_font_desc_new(FontFor(f)));
      if (f.attributes & kUnderline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (f.attributes & kStrike) add(pango_attr_strikethrough_new(TRUE));
      if (f.attributes & (kSuperscript | kSubscript)) {
        double rise = SizeOf(f) * kScriptRise * ((f.attributes & kSuperscript) ? 1 : -1);
        add(pango_attr_rise_new(static_cast<int>(rise * PANGO_SCALE)));
      }
    });
    const std::string& text = piece.text;
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }

  // --- the word path ---
  //
  // Prose laid out from its words shaped once (formats/paged/shape_cache.h)
  // rather than by a Pango layout of each piece: the breaks Pango's layout
  // finds (its break opportunities, the width of a line without the
  // whitespace it is broken after, a wrapped line's last whitespace drawn
  // empty, justification spread over the spaces in proportion to their
  // widths) from the advances of the cached words, the pairs' kerning
  // across words added; each run of a line drawn with its text. What the
  // word path does not draw goes to Pango's layout, piece by piece: text
  // underlined, struck or raised, page number fields, line separators,
  // characters outside the Latin ranges, stops other than left ones, and a
  // word longer than its line.

  // A font as the word path draws it: loaded once, with the logical
  // rectangle Pango gives every glyph of it.
  struct LoadedFont {
    PangoFont* font = nullptr;  // referenced
    int top = 0;                // Pango units: y of the logical rectangle
    int height = 0;
  };

  // How a span's glyphs are drawn besides their font.
  struct Style {
    bool underline = false;
    bool strike = false;
    int rise = 0;  // Pango units, up
  };

  struct WordPiece {
    Piece piece;                      // its text, fields, tabs and geometry
    std::vector<int> charByte;        // per character its byte index; then the text's size
    std::vector<int> charWidth;       // per character, Pango units
    std::vector<int> glyphStart;      // per character: its first glyph; then the glyphs' count
    std::vector<PangoLogAttr> attrs;  // per character and at the end
    std::vector<PangoGlyphInfo> glyphs;
    std::vector<int> glyphByte;  // of each glyph's cluster
    std::vector<const LoadedFont*> glyphFont;
    std::vector<uint16_t> glyphStyle;  // index in styles
    std::vector<Style> styles;         // per span
    std::vector<uint16_t> charStyle;   // per character: its span's style (items change with it)
    std::vector<std::pair<int, int32_t>> tabStops;  // Pango's tab array: (position, kind)
    std::vector<int> lineStarts;     // characters where the lines start; then the count
    std::vector<int> lineRemaining;  // per line: the room justification spreads
    int width = 0;                   // of the layout, Pango units
    std::vector<std::shared_ptr<const ShapedWord>> held;
  };

  static uint64_t FontKey(const CharFormat& f) {
    return (uint64_t{f.font} << 32) | (uint64_t{static_cast<uint32_t>(f.height)} << 8) |
           (f.attributes & (kBold | kItalic | kSuperscript | kSubscript));
  }

  const LoadedFont& Loaded(const CharFormat& f) {
    uint64_t key = FontKey(f);
    auto it = loaded_.find(key);
    if (it != loaded_.end()) return it->second;
    LoadedFont lf;
    lf.font = pango_context_load_font(context_, FontFor(f));
    if (lf.font) {
      // The logical rectangle of a glyph string, as a line's extents are
      // made of them.
      std::shared_ptr<const ShapedWord> space = shapes_->Shape(lf.font, " ");
      PangoRectangle logical;
      pango_glyph_string_extents(space->glyphs, lf.font, nullptr, &logical);
      lf.top = logical.y;
      lf.height = logical.height;
    }
    return loaded_.emplace(key, lf).first->second;
  }

  // The characters the word path shapes as Pango's layout would: Latin
  // letters, punctuation and symbols of the ranges documents bring.
  static bool WordPathChar(gunichar c) {
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0x24F && c != 0xAD) ||
           (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) ||
           (c >= 0x20A0 && c <= 0x20CF) || (c >= 0x2100 && c <= 0x214F);
  }

  // The piece of the buffer as the word path lays it out; false when the
  // word path does not draw it.
  bool BuildWords(WordPiece& w) {
    Piece& piece = w.piece;
    // Tabs to stops other than left ones are Pango's layout's: a
    // paragraph that has such stops goes there whole when it has tabs.
    if (otherStops_ && buffer_.find('\t') != std::string::npos) return false;
    if (loaded_.size() > 4096) {
      // Shaped words name their fonts: they go with them.
      shapes_->Clear();
      for (auto& [key, lf] : loaded_) {
        if (lf.font) g_object_unref(lf.font);
      }
      loaded_.clear();
    }
    w.width = Frame(piece);
    bool ok = true;
    const LoadedFont* lastFont = nullptr;  // of the item in progress
    Style lastStyle;
    bool afterWord = false;  // the last unit is text of the item: pairs kern
    ExpandText(piece, [&](size_t s, guint start, guint end) {
      if (!ok) return;
      const CharFormat& f = FormatAt(s);
      const LoadedFont& lf = Loaded(f);
      Style style;
      style.underline = (f.attributes & kUnderline) != 0;
      style.strike = (f.attributes & kStrike) != 0;
      if (f.attributes & (kSuperscript | kSubscript)) {
        double rise = SizeOf(f) * kScriptRise * ((f.attributes & kSuperscript) ? 1 : -1);
        style.rise = static_cast<int>(rise * PANGO_SCALE);
      }
      if (!lf.font) {
        ok = false;
        return;
      }
      // Spans drawn alike are one item of Pango's layout: its words kern
      // across them and its lines break within them as within one span.
      if (lastFont != &lf || style.underline != lastStyle.underline ||
          style.strike != lastStyle.strike || style.rise != lastStyle.rise) {
        if (w.styles.size() >= 65535) {
          ok = false;
          return;
        }
        w.styles.push_back(style);
        lastFont = &lf;
        lastStyle = style;
        afterWord = false;
      }
      const auto styleIndex = static_cast<uint16_t>(w.styles.size() - 1);
      const std::string& text = piece.text;
      size_t i = start;
      while (ok && i < end) {
        size_t j = i + 1;
        if (text[i] == '\t') {
          w.charByte.push_back(static_cast<int>(i));
          w.charWidth.push_back(0);
          w.glyphStart.push_back(static_cast<int>(w.glyphs.size()));
          w.charStyle.push_back(styleIndex);
          PangoGlyphInfo tab{};
          tab.glyph = PANGO_GLYPH_EMPTY;
          tab.attr.is_cluster_start = 1;
          w.glyphs.push_back(tab);
          w.glyphByte.push_back(static_cast<int>(i));
          w.glyphFont.push_back(&lf);
          w.glyphStyle.push_back(styleIndex);
          afterWord = false;
          i = j;
          continue;
        }
        if (text[i] != ' ') {
          while (j < end && text[j] != ' ' && text[j] != '\t') ++j;
        }
        std::string_view unit(text.data() + i, j - i);
        for (const char* p = unit.data(); p < unit.data() + unit.size(); p = g_utf8_next_char(p)) {
          if (!WordPathChar(g_utf8_get_char_validated(p, unit.data() + unit.size() - p))) {
            ok = false;
            return;
          }
        }
        std::shared_ptr<const ShapedWord> shaped = shapes_->Shape(lf.font, unit);
        if (!shaped->complete || shaped->glyphs->num_glyphs == 0) {
          ok = false;
          return;
        }
        if (afterWord) {
          const char* last = g_utf8_find_prev_char(text.data(), text.data() + i);
          std::string_view before(last, static_cast<size_t>(text.data() + i - last));
          std::string_view after(
              text.data() + i,
              static_cast<size_t>(g_utf8_next_char(text.data() + i) - (text.data() + i)));
          int kern = shapes_->PairKern(lf.font, before, after);
          w.glyphs.back().geometry.width += kern;
          w.charWidth.back() += kern;
        }
        const PangoGlyphString* g = shaped->glyphs;
        const auto firstGlyph = w.glyphs.size();
        for (int k = 0; k < g->num_glyphs; ++k) {
          w.glyphs.push_back(g->glyphs[k]);
          w.glyphByte.push_back(static_cast<int>(i) + g->log_clusters[k]);
          w.glyphFont.push_back(&lf);
          w.glyphStyle.push_back(styleIndex);
        }
        size_t glyph = firstGlyph;
        size_t c = 0;
        for (const char* p = unit.data(); p < unit.data() + unit.size();
             p = g_utf8_next_char(p), ++c) {
          auto at = static_cast<int>(p - text.data());
          while (glyph < w.glyphs.size() && w.glyphByte[glyph] < at) ++glyph;
          w.charByte.push_back(at);
          w.charWidth.push_back(shaped->charWidths[c]);
          w.glyphStart.push_back(static_cast<int>(glyph));
          w.charStyle.push_back(styleIndex);
        }
        w.held.push_back(std::move(shaped));
        afterWord = true;
        i = j;
      }
    });
    if (!ok || piece.text.empty()) return false;
    if (!piece.tabs.empty()) {
      if (tabInterval_ == 0) return false;
      // The stops Build gives Pango's layout.
      for (const PlacedTab& stop : ruler_.StopsUpTo(TextWidth())) {
        double rel = stop.position - piece.origin;
        if (rel <= 0) continue;
        w.tabStops.emplace_back(static_cast<int>(rel * PANGO_SCALE), stop.kind);
      }
      // Stops less than a point apart (and the last gap repeated from
      // them) are left to Pango's layout.
      int previous = 0;
      for (const auto& [position, kind] : w.tabStops) {
        if (position - previous < PANGO_SCALE) return false;
        previous = position;
      }
      if (w.tabStops.empty()) return false;
    }
    const auto n = w.charByte.size();
    w.charByte.push_back(static_cast<int>(piece.text.size()));
    w.glyphStart.push_back(static_cast<int>(w.glyphs.size()));
    w.attrs.resize(n + 1);
    pango_get_log_attrs(piece.text.data(), static_cast<int>(piece.text.size()), -1,
                        pango_context_get_language(context_), w.attrs.data(),
                        static_cast<int>(n + 1));
    return true;
  }

  // The offset of a line from the layout's start, Pango units: the first
  // line's at the first-line indent, the others' at the left indent.
  double LineOffset(const WordPiece& w, bool first) const {
    int offset = 0;
    if (first && w.piece.indent > 0) offset = w.piece.indent;
    if (!first && w.piece.indent < 0) offset = -w.piece.indent;
    return offset;
  }

  // The width of a tab that starts `pen` after its line's start.
  int TabWidth(double lineStart, int pen, double text, double beforePoint) const {
    const double at = lineStart + pen / static_cast<double>(PANGO_SCALE);
    const PlacedTab stop = ruler_.Next(at);
    const double gap = std::max(0.0, TabRuler::Start(stop, at, text, beforePoint) - at);
    return static_cast<int>(std::lround(gap * PANGO_SCALE));
  }

  // Where Pango's layout puts tab stop `index` on a line `offset` from the
  // layout's start: the stops of its array, then the last gap repeated.
  static int PangoTabPos(const WordPiece& w, size_t index, int offset) {
    const auto n = w.tabStops.size();
    if (index < n) return w.tabStops[index].first - offset;
    int last = w.tabStops[n - 1].first;
    int before = n > 1 ? w.tabStops[n - 2].first : 0;
    int gap = last > before ? last - before : last;
    return last + gap * static_cast<int>(index - n + 1) - offset;
  }

  // The lines of the piece as Pango's layout breaks them (its items: the
  // text of a span between tabs, and each tab; an item that fits is taken
  // whole, one that does not is broken at its last break that fits, the
  // whitespace before a break within it not counted; when none does, the
  // line goes back to the last item it could have been broken in). False
  // when the layout would break where the word path does not: within a
  // word, or at a hyphen it adds, or at a stop other than a left one.
  bool BreakWords(WordPiece& w) {
    const int n = static_cast<int>(w.charByte.size()) - 1;
    const std::string& text = w.piece.text;
    auto isTab = [&](int c) {
      return text[static_cast<size_t>(w.charByte[static_cast<size_t>(c)])] == '\t';
    };
    auto canBreakAt = [&](int c) {
      return c == n || w.attrs[static_cast<size_t>(c)].is_line_break;
    };
    // The end of the item that starts at c.
    auto itemEnd = [&](int c) {
      if (isTab(c)) return c + 1;
      int e = c + 1;
      while (e < n && !isTab(e) &&
             w.charStyle[static_cast<size_t>(e)] == w.charStyle[static_cast<size_t>(c)])
        ++e;
      return e;
    };
    enum class Fit { kAll, kEmpty, kSome, kNone, kFail };
    int c0 = 0;
    while (c0 < n) {
      const bool first = c0 == 0;
      const int offset = static_cast<int>(LineOffset(w, first));
      int remaining = w.width - offset;
      int used = 0;  // the line's width so far
      size_t tabIndex = 0;
      bool haveBreak = false;
      int breakItem = -1;
      int breakRemaining = 0;
      int breakUsed = 0;
      size_t breakTab = 0;
      int lineEnd = -1;
      int lineRemaining = 0;
      // Pango's process_item on the item [s, e): `at` is where it breaks.
      auto process = [&](int s, int e, bool force, bool noBreakAtEnd, int& at) {
        int width = 0;
        if (isTab(s)) {
          size_t i = tabIndex;
          while (PangoTabPos(w, i, offset) < used + 1) ++i;
          if (w.tabStops[std::min(i, w.tabStops.size() - 1)].second != kTabLeft) return Fit::kFail;
          tabIndex = i;
          width = PangoTabPos(w, i, offset) - used;
          w.charWidth[static_cast<size_t>(s)] = width;
          // A tab always fits: the line is broken after it if need be.
          remaining = std::max(remaining - width, 0);
          used += width;
          return Fit::kAll;
        } else {
          for (int c = s; c < e; ++c) width += w.charWidth[static_cast<size_t>(c)];
        }
        const bool lineEmpty = s == c0;
        if (remaining < 0 && !noBreakAtEnd) return Fit::kNone;
        if ((width <= remaining || (e - s == 1 && lineEmpty)) && !noBreakAtEnd) {
          remaining -= width;
          used += width;
          return Fit::kAll;
        }
        const int count = e - s;
        int breakN = count;
        int breakWidth = width;
        int breakExtra = 0;
        int sum = 0;
        int k = 0;
        for (; k < count; ++k) {
          const auto c = static_cast<size_t>(s) + static_cast<size_t>(k);
          if (w.attrs[c].break_inserts_hyphen || w.attrs[c].break_removes_preceding) {
            if (canBreakAt(s + k)) return Fit::kFail;
          }
          int extra = k > 0 && w.attrs[c - 1].is_white ? -w.charWidth[c - 1] : 0;
          if (sum + extra > remaining && breakN < count) break;
          if (canBreakAt(s + k) && (k > 0 || !lineEmpty)) {
            breakN = k;
            breakWidth = sum;
            breakExtra = extra;
          }
          sum += w.charWidth[c];
        }
        // The item's end, its whitespace not counted: the item is taken
        // whole when it fits so.
        if (k == count && canBreakAt(e)) {
          const auto last = static_cast<size_t>(e - 1);
          const int extra = w.attrs[last].is_white ? -w.charWidth[last] : 0;
          if (sum + extra <= remaining) {
            breakN = count;
            breakWidth = sum;
            breakExtra = extra;
          }
        }
        // Pango would break within a word.
        if (force && breakWidth + breakExtra > remaining) return Fit::kFail;
        if (force || breakWidth + breakExtra <= remaining) {
          // What justification spreads when the line ends here: within
          // the item, the room its whitespace does not take; at an item's
          // end or start, what the items before it left.
          lineRemaining = breakN > 0 && breakN < count ? remaining - breakWidth - breakExtra
                                                       : std::max(remaining - breakWidth, 0);
          if (remaining >= 0) remaining = std::max(remaining - breakWidth, 0);
          if (breakN == count) {
            used += width;
            return Fit::kAll;
          }
          at = s + breakN;
          return breakN == 0 ? Fit::kEmpty : Fit::kSome;
        }
        return Fit::kNone;
      };
      int s = c0;
      while (s < n) {
        const int e = itemEnd(s);
        const int before = remaining;
        const int usedBefore = used;
        const size_t tabBefore = tabIndex;
        int at = -1;
        Fit fit = process(s, e, !haveBreak, false, at);
        if (fit == Fit::kFail) return false;
        if (fit == Fit::kAll) {
          bool canBreakIn = false;
          if (!isTab(s)) {
            for (int c = s == c0 ? s + 1 : s; c < e && !canBreakIn; ++c) canBreakIn = canBreakAt(c);
          }
          if (canBreakIn) {
            haveBreak = true;
            breakItem = s;
            breakRemaining = before;
            breakUsed = usedBefore;
            breakTab = tabBefore;
          }
          lineRemaining = remaining;
          s = e;
          continue;
        }
        if (fit == Fit::kEmpty || fit == Fit::kSome) {
          lineEnd = at;
          break;
        }
        // None fits: back to the last item with a break.
        remaining = breakRemaining;
        used = breakUsed;
        tabIndex = breakTab;
        fit = process(breakItem, itemEnd(breakItem), true, true, at);
        if (fit != Fit::kEmpty && fit != Fit::kSome) return false;
        lineEnd = at;
        break;
      }
      w.lineStarts.push_back(c0);
      w.lineRemaining.push_back(lineRemaining);
      if (lineEnd < 0) break;  // the last line
      if (lineEnd <= c0) return false;
      c0 = lineEnd;
    }
    w.lineStarts.push_back(n);
    if (para_.alignment == kAlignJustify) {
      // Pango's layout spreads the room of a line without spaces between
      // its letters: left to it.
      for (size_t line = 0; line + 2 < w.lineStarts.size(); ++line) {
        if (w.lineRemaining[line] == 0) continue;
        bool spaces = false;
        for (int c = w.lineStarts[line]; c + 1 < w.lineStarts[line + 1] && !spaces; ++c) {
          spaces = w.charWidth[static_cast<size_t>(c)] != 0 &&
                   IsExpandable(w, static_cast<size_t>(w.glyphStart[static_cast<size_t>(c)]));
        }
        if (!spaces) return false;
      }
    }
    return true;
  }

  // The fonts of a line: its pitch (as Pitch) and its logical extents.
  struct LineMetrics {
    double pitch = 0;
    int top = 0;
    int bottom = 0;
  };
  LineMetrics LineFonts(const WordPiece& w, int line) {
    const auto g0 = static_cast<size_t>(
        w.glyphStart[static_cast<size_t>(w.lineStarts[static_cast<size_t>(line)])]);
    const auto g1 = static_cast<size_t>(
        w.glyphStart[static_cast<size_t>(w.lineStarts[static_cast<size_t>(line) + 1])]);
    LineMetrics m;
    const LoadedFont* last = nullptr;
    int lastRise = 0;
    for (size_t g = g0; g < g1; ++g) {
      const LoadedFont* lf = w.glyphFont[g];
      const int rise = w.styles[w.glyphStyle[g]].rise;
      if (lf == last && rise == lastRise) continue;
      if (lf != last) m.pitch = std::max(m.pitch, HeightOf(lf->font));
      last = lf;
      lastRise = rise;
      m.top = std::min(m.top, lf->top - rise);
      m.bottom = std::max(m.bottom, lf->top + lf->height - rise);
    }
    return m;
  }

  // Places line `line` of the piece; `skipTab` as Place's.
  void PlaceWords(const WordPiece& w, int line, int skipTab) {
    const Piece& piece = w.piece;
    const std::string& text = piece.text;
    const auto c0 = static_cast<size_t>(w.lineStarts[static_cast<size_t>(line)]);
    const auto c1 = static_cast<size_t>(w.lineStarts[static_cast<size_t>(line) + 1]);
    const bool wrapped = line + 2 < static_cast<int>(w.lineStarts.size());
    const auto g0 = static_cast<size_t>(w.glyphStart[c0]);
    const auto g1 = static_cast<size_t>(w.glyphStart[c1]);
    std::vector<PangoGlyphInfo>& glyphs = lineGlyphs_;
    glyphs.assign(w.glyphs.begin() + static_cast<std::ptrdiff_t>(g0),
                  w.glyphs.begin() + static_cast<std::ptrdiff_t>(g1));
    auto charOf = [&](size_t g) {  // the character of a glyph that starts a cluster
      return static_cast<unsigned char>(text[static_cast<size_t>(w.glyphByte[g0 + g])]);
    };
    for (size_t c = c0; c < c1; ++c) {  // the tabs as the lines were broken
      if (text[static_cast<size_t>(w.charByte[c])] == '\t') {
        glyphs[static_cast<size_t>(w.glyphStart[c]) - g0].geometry.width = w.charWidth[c];
      }
    }
    if (wrapped && w.attrs[c1 - 1].is_white && !glyphs.empty()) {
      // The whitespace a line was broken after takes no room.
      PangoGlyphInfo& last = glyphs.back();
      last.geometry.width = 0;
      last.glyph = PANGO_GLYPH_EMPTY;
    }
    const double offset = LineOffset(w, line == 0);
    if (para_.alignment == kAlignJustify && wrapped) {
      const int remaining = w.lineRemaining[static_cast<size_t>(line)];
      int64_t spaces = 0;
      auto expandable = [&](size_t g) { return IsExpandable(w, g0 + g); };
      for (size_t g = 0; g < glyphs.size(); ++g) {
        if (expandable(g)) spaces += glyphs[g].geometry.width;
      }
      if (remaining != 0 && spaces > 0) {
        const bool hinted = (remaining & (PANGO_SCALE - 1)) == 0;
        int64_t soFar = 0;
        int added = 0;
        for (size_t g = 0; g < glyphs.size(); ++g) {
          if (!expandable(g)) continue;
          soFar += glyphs[g].geometry.width;
          int adjustment = static_cast<int>(int64_t{remaining} * soFar / spaces) - added;
          if (hinted) adjustment = PANGO_UNITS_ROUND(adjustment);
          glyphs[g].geometry.width += adjustment;
          added += adjustment;
        }
      }
    }
    LineMetrics m = LineFonts(w, line);
    double pitch = m.pitch;
    double ascent =
        -m.top / static_cast<double>(PANGO_SCALE) +
        std::max(0.0, pitch - (m.bottom - m.top) / static_cast<double>(PANGO_SCALE)) / 2;
    const double lineStart = piece.origin + offset / PANGO_SCALE;
    const double lineEnd = TextWidth() - para_.rightIndent * kTwip;
    // Each tab as wide as the gap to where the tab routine places the text
    // after it (as PlaceTabs).
    if (!piece.tabs.empty()) {
      int pen = 0;
      for (size_t g = 0; g < glyphs.size(); ++g) {
        const int index = w.glyphByte[g0 + g];
        if (charOf(g) != '\t' || index == skipTab) {
          pen += glyphs[g].geometry.width;
          continue;
        }
        double after = 0;
        double beforePoint = -1;
        for (size_t k = g + 1; k < glyphs.size() && charOf(k) != '\t'; ++k) {
          const double width = glyphs[k].geometry.width / static_cast<double>(PANGO_SCALE);
          if (beforePoint < 0 && charOf(k) == '.') beforePoint = after + width / 2;
          after += width;
        }
        if (beforePoint < 0) beforePoint = after;
        glyphs[g].geometry.width = TabWidth(lineStart, pen, after, beforePoint);
        pen += glyphs[g].geometry.width;
      }
    }
    double x = lineStart;
    if (para_.alignment == kAlignRight || para_.alignment == kAlignCenter) {
      size_t end = glyphs.size();
      while (end > 0 && charOf(end - 1) == ' ') --end;
      int visible = 0;
      for (size_t g = 0; g < end; ++g) visible += glyphs[g].geometry.width;
      double room = lineEnd - lineStart - visible / static_cast<double>(PANGO_SCALE);
      x += para_.alignment == kAlignRight ? room : room / 2;
    }
    double baseline = y_ + ascent;
    if (cr_) DrawWords(w, g0, glyphs, kMargin + x, lineStart, baseline, skipTab);
    y_ += pitch * spacing_;
    pageHasLines_ = true;
    firstLine_ = false;
    ++linesPlaced_;
    ++lines_;
  }

  // A bar of a run joins the one in progress when it is at the same
  // height, else that one is drawn.
  struct Bar {
    bool on = false;
    PangoRectangle r{0, 0, 0, 0};
  };
  void AddBar(Bar& bar, const PangoRectangle& add, double x, double y) {
    if (bar.on && bar.r.y == add.y && bar.r.height == add.height) {
      bar.r.width = add.x + add.width - bar.r.x;
      return;
    }
    DrawBar(bar, x, y);
    bar.on = true;
    bar.r = add;
  }
  void DrawBar(Bar& bar, double x, double y) {
    if (!bar.on) return;
    constexpr double kUnit = PANGO_SCALE;
    cairo_rectangle(cr_, x + bar.r.x / kUnit, y + bar.r.y / kUnit, bar.r.width / kUnit,
                    bar.r.height / kUnit);
    cairo_fill(cr_);
    bar.on = false;
  }

  static bool IsExpandable(const WordPiece& w, size_t glyph) {
    const int byte = w.glyphByte[glyph];
    const char c = w.piece.text[static_cast<size_t>(byte)];
    if (c == ' ') return true;
    // NO-BREAK SPACE
    return c == '\xC2' && static_cast<size_t>(byte) + 1 < w.piece.text.size() &&
           w.piece.text[static_cast<size_t>(byte) + 1] == '\xA0';
  }

  // Draws a line's glyphs from `x`, a run of glyphs of one font at a time
  // with its text; then the leaders of its tabs.
  void DrawWords(const WordPiece& w, size_t g0, const std::vector<PangoGlyphInfo>& glyphs, double x,
                 double lineStart, double baseline, int skipTab) {
    const std::string& text = w.piece.text;
    // Where Pango's renderer starts the line: Cairo's current point, which
    // it keeps in fixed point; the runs follow at their advances from it.
    cairo_move_to(cr_, x, baseline);
    double originX = x;
    double originY = baseline;
    cairo_get_current_point(cr_, &originX, &originY);
    cairo_new_path(cr_);
    int pen = 0;
    size_t run = 0;
    Bar underline;  // Pango units from the origin
    Bar strike;
    while (run < glyphs.size()) {
      const LoadedFont* lf = w.glyphFont[g0 + run];
      const uint16_t styleIndex = w.glyphStyle[g0 + run];
      size_t end = run + 1;
      // The runs of Pango's line, its items: a tab is one of its own
      // (Cairo rounds the advances within a run, so that the runs are
      // those of Pango's layout for the glyphs to fall where its fall).
      auto tabAt = [&](size_t g) { return text[static_cast<size_t>(w.glyphByte[g0 + g])] == '\t'; };
      if (!tabAt(run)) {
        while (end < glyphs.size() && w.glyphFont[g0 + end] == lf &&
               w.glyphStyle[g0 + end] == styleIndex && !tabAt(end)) {
          ++end;
        }
      }
      const Style& style = w.styles[styleIndex];
      const int from = w.glyphByte[g0 + run];
      const int to =
          g0 + end < w.glyphByte.size() ? w.glyphByte[g0 + end] : static_cast<int>(text.size());
      PangoGlyphString* gs = runGlyphs_;
      pango_glyph_string_set_size(gs, static_cast<int>(end - run));
      int width = 0;
      for (size_t g = run; g < end; ++g) {
        gs->glyphs[g - run] = glyphs[g];
        gs->log_clusters[g - run] = w.glyphByte[g0 + g] - from;
        width += glyphs[g].geometry.width;
      }
      PangoItem item{};
      item.offset = 0;
      item.length = to - from;
      item.num_chars = static_cast<int>(g_utf8_strlen(text.data() + from, to - from));
      item.analysis.font = lf->font;
      item.analysis.gravity = PANGO_GRAVITY_SOUTH;
      item.analysis.script = PANGO_SCRIPT_LATIN;
      item.analysis.language = pango_context_get_language(context_);
      PangoGlyphItem glyphItem{&item, gs, 0, 0, 0};
      // From the line's origin, the run's place in its glyphs' offsets,
      // as Pango's renderer adds them up.
      for (size_t g = 0; g < end - run; ++g) {
        gs->glyphs[g].geometry.x_offset += pen;
        gs->glyphs[g].geometry.y_offset -= style.rise;
      }
      cairo_move_to(cr_, originX, originY);
      pango_cairo_show_glyph_item(cr_, text.data() + from, &glyphItem);
      for (size_t g = 0; g < end - run; ++g) {
        gs->glyphs[g].geometry.x_offset -= pen;
        gs->glyphs[g].geometry.y_offset += style.rise;
      }
      // Lines under and through the text as Pango's renderer draws them:
      // from the fonts' metrics over the runs' extents, one bar for runs
      // that follow each other at the same height, drawn once a run
      // without one has been drawn, or at the line's end.
      PangoRectangle ink{};
      PangoRectangle logical{};
      if (style.underline || style.strike) {
        pango_glyph_string_extents(gs, lf->font, &ink, &logical);
        PangoFontMetrics* metrics = pango_font_get_metrics(lf->font, item.analysis.language);
        const int baseX = pen;
        const int baseY = -style.rise;
        PangoRectangle bar{baseX + std::min(ink.x, logical.x), baseY,
                           std::max(ink.width, logical.width), 0};
        if (style.underline) {
          PangoRectangle u = bar;
          u.y -= pango_font_metrics_get_underline_position(metrics);
          u.height = pango_font_metrics_get_underline_thickness(metrics);
          AddBar(underline, u, originX, originY);
        }
        if (style.strike) {
          // Through the ink alone.
          PangoRectangle t{baseX + ink.x, baseY, ink.width, 0};
          t.y -= pango_font_metrics_get_strikethrough_position(metrics);
          t.height = pango_font_metrics_get_strikethrough_thickness(metrics);
          AddBar(strike, t, originX, originY);
        }
        pango_font_metrics_unref(metrics);
      }
      if (!style.underline) DrawBar(underline, originX, originY);
      if (!style.strike) DrawBar(strike, originX, originY);
      pen += width;
      run = end;
    }
    DrawBar(underline, originX, originY);
    DrawBar(strike, originX, originY);
    // Leaders, as DrawLeaders.
    if (w.piece.tabs.empty()) return;
    pen = 0;
    for (size_t g = 0; g < glyphs.size(); ++g) {
      const int index = w.glyphByte[g0 + g];
      const int width = glyphs[g].geometry.width;
      if (text[static_cast<size_t>(index)] != '\t' || index == skipTab) {
        pen += width;
        continue;
      }
      double from = pen / static_cast<double>(PANGO_SCALE);
      double to = (pen + width) / static_cast<double>(PANGO_SCALE);
      pen += width;
      auto mark = std::lower_bound(w.piece.tabs.begin(), w.piece.tabs.end(), index,
                                   [](const TabMark& t, int i) { return t.index < i; });
      if (mark == w.piece.tabs.end() || mark->index != index) continue;
      DrawLeader(x, from, to, baseline, mark->size, lineStart + from);
    }
  }

  // Whether the line fits on the page in progress; a page that has no line
  // yet takes it whatever its height.
  bool Fits(PangoLayoutLine* line) { return FitsPitch(Pitch(line)); }
  bool FitsPitch(double pitch) const { return !pageHasLines_ || y_ + pitch <= Bottom() + 0.01; }

  // The distance between a line's baseline and the next one's at single
  // spacing: the largest ascent + descent + line gap of its fonts, as
  // editors space lines (Pango's logical height leaves the gap out).
  double Pitch(PangoLayoutLine* line) {
    double pitch = 0;
    for (GSList* l = line->runs; l != nullptr; l = l->next) {
      auto* run = static_cast<PangoGlyphItem*>(l->data);
      pitch = std::max(pitch, HeightOf(run->item->analysis.font));
    }
    if (pitch > 0) return pitch;
    // An empty line: the height of the font it would have.
    PangoFontMetrics* m = pango_context_get_metrics(context_, FontFor(FormatAt(0)), nullptr);
    pitch = pango_font_metrics_get_height(m) / static_cast<double>(PANGO_SCALE);
    pango_font_metrics_unref(m);
    return pitch;
  }

  double HeightOf(PangoFont* font) {
    auto it = heights_.find(font);
    if (it != heights_.end()) return it->second;
    PangoFontMetrics* m = pango_font_get_metrics(font, nullptr);
    double h = pango_font_metrics_get_height(m) / static_cast<double>(PANGO_SCALE);
    pango_font_metrics_unref(m);
    if (heights_.size() > 4096) {
      for (auto& [f, v] : heights_) g_object_unref(f);
      heights_.clear();
    }
    heights_.emplace(static_cast<PangoFont*>(g_object_ref(font)), h);
    return h;
  }

  // The layout index of the tab that ends a line, or -1.
  static int TrailingTab(const Piece& piece, PangoLayoutLine* line) {
    int end = line->start_index + line->length;
    if (line->length > 1 && piece.text[static_cast<size_t>(end - 1)] == '\t') return end - 1;
    return -1;
  }

  // Places a line; `skipTab` is a tab of it that goes to the next line.
  void Place(const Piece& piece, PangoLayoutLine* line, int index, int skipTab = -1) {
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    // The line gap is shared above and below the line's ascent and descent.
    double pitch = Pitch(line);
    double ascent = -logical.y / static_cast<double>(PANGO_SCALE) +
                    std::max(0.0, pitch - logical.height / static_cast<double>(PANGO_SCALE)) / 2;
    double height = pitch;
    // Pango's own offset of this line: the indent of the first line, or of
    // the others when it is negative.
    bool start = index == 0;
    int offset = 0;
    if (start && piece.indent > 0) offset = piece.indent;
    if (!start && piece.indent < 0) offset = -piece.indent;
    double lineStart = piece.origin + offset / static_cast<double>(PANGO_SCALE);
    double lineEnd = TextWidth() - para_.rightIndent * kTwip;
    if (!piece.tabs.empty()) PlaceTabs(piece, line, lineStart, skipTab);
    double x = lineStart;
    if (para_.alignment == kAlignRight || para_.alignment == kAlignCenter) {
      double w = VisibleWidth(piece, line);
      double room = lineEnd - lineStart - w;
      x += para_.alignment == kAlignRight ? room : room / 2;
    }
    double baseline = y_ + ascent;
    if (cr_) {
      cairo_move_to(cr_, kMargin + x, baseline);
      pango_cairo_show_layout_line(cr_, line);
      DrawLeaders(piece, line, kMargin + x, baseline, offset, skipTab);
    }
    y_ += height * spacing_;
    pageHasLines_ = true;
    firstLine_ = false;
    ++linesPlaced_;
    ++lines_;
  }

  // Each tab of the line as wide as the gap to where the tab routine places
  // the text after it (core/tab_layout.h), from the widths Pango shaped:
  // Pango's own tab widths follow the same rules, and the routine's are the
  // ones every format uses. A tab that goes to the next line keeps its own.
  void PlaceTabs(const Piece& piece, PangoLayoutLine* line, double lineStart, int skipTab) {
    struct Glyph {
      PangoGlyphInfo* info;
      int index;  // byte index of its character in the layout's text
    };
    std::vector<Glyph> glyphs;
    for (GSList* l = line->runs; l != nullptr; l = l->next) {
      auto* run = static_cast<PangoGlyphItem*>(l->data);
      for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
        glyphs.push_back(
            {&run->glyphs->glyphs[g], run->item->offset + run->glyphs->log_clusters[g]});
      }
    }
    auto isTab = [&](const Glyph& g) {
      return g.index >= 0 && static_cast<size_t>(g.index) < piece.text.size() &&
             piece.text[static_cast<size_t>(g.index)] == '\t';
    };
    double pen = 0;  // points from the line's start
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const double width = glyphs[i].info->geometry.width / static_cast<double>(PANGO_SCALE);
      if (!isTab(glyphs[i]) || glyphs[i].index == skipTab) {
        pen += width;
        continue;
      }
      // The text after the tab, up to the next one or the line's end.
      double text = 0;
      double beforePoint = -1;
      for (size_t j = i + 1; j < glyphs.size() && !isTab(glyphs[j]); ++j) {
        const double w = glyphs[j].info->geometry.width / static_cast<double>(PANGO_SCALE);
        if (beforePoint < 0 && piece.text[static_cast<size_t>(glyphs[j].index)] == '.') {
          beforePoint = text + w / 2;
        }
        text += w;
      }
      if (beforePoint < 0) beforePoint = text;
      const double at = lineStart + pen;
      const double start = TabRuler::Start(ruler_.Next(at), at, text, beforePoint);
      const double gap = std::max(0.0, start - at);
      glyphs[i].info->geometry.width = static_cast<int>(std::lround(gap * PANGO_SCALE));
      pen += gap;
    }
  }

  // The width of the line up to its last character that is not a space:
  // what a right-aligned or centered line is aligned by.
  static double VisibleWidth(const Piece& piece, PangoLayoutLine* line) {
    int end = line->start_index + line->length;
    int i = end;
    while (i > line->start_index) {
      if (piece.text[static_cast<size_t>(i - 1)] == ' ') {
        --i;
      } else if (i - 3 >= line->start_index &&
                 piece.text.compare(static_cast<size_t>(i - 3), 3, kLineSeparator) == 0) {
        i -= 3;
      } else {
        break;
      }
    }
    if (i == line->start_index) return 0;
    int x = 0;
    pango_layout_line_index_to_x(line, i, FALSE, &x);
    return x / static_cast<double>(PANGO_SCALE);
  }

  // Leaders fill the gap of a tab that goes to a stop with one: Pango
  // leaves the gap empty. The stop is the one Pango chose, the first whose
  // position is past where the tab starts.
  void DrawLeaders(const Piece& piece, PangoLayoutLine* line, double x, double baseline, int offset,
                   int skipTab) {
    for (const TabMark& t : piece.tabs) {
      if (t.index < line->start_index || t.index == skipTab) continue;
      if (t.index >= line->start_index + line->length) break;
      int x0 = 0, x1 = 0;
      pango_layout_line_index_to_x(line, t.index, FALSE, &x0);
      pango_layout_line_index_to_x(line, t.index, TRUE, &x1);
      double from = x0 / static_cast<double>(PANGO_SCALE);
      double to = x1 / static_cast<double>(PANGO_SCALE);
      DrawLeader(x, from, to, baseline, t.size,
                 piece.origin + from + offset / static_cast<double>(PANGO_SCALE));
    }
  }

  // The leader of a tab drawn from `from` to `to` after `x` (points), the
  // tab starting at `at` from the margin: the stop that the tab routine
  // chooses for it says whether it has one.
  void DrawLeader(double x, double from, double to, double baseline, double size, double at) {
    std::optional<PlacedTab> stop = ruler_.Next(at);
    if (stop->leader != '.' && stop->leader != '_') return;
    double pad = size * 0.15;
    double a = x + from + pad, b = x + to - pad;
    if (b <= a) return;
    if (stop->leader == '_') {
      double thickness = std::max(0.5, size * 0.05);
      cairo_rectangle(cr_, a, baseline + size * 0.1, b - a, thickness);
      cairo_fill(cr_);
    } else {
      // Dots on a grid from the margin, so that the leaders of lines
      // above each other line up.
      double pitch = size * 0.3;
      double r = std::max(0.35, size * 0.05);
      for (double d = std::ceil((a - kMargin) / pitch) * pitch + kMargin; d + r <= b; d += pitch) {
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, d, baseline - r, r, 0, 2 * std::numbers::pi);
      }
      cairo_fill(cr_);
    }
  }

  // First, so that it is released last: the surface's destruction still
  // uses the fonts.
  std::unique_lock<std::mutex> lock_;
  std::unique_ptr<PageSurface> surface_;
  PageOptions page_;
  PageSize size_;
  ConversionTime time_;
  uint32_t tabInterval_ = 720;  // twips: the document's default tab interval (0: none)
  PangoFontMap* fontMap_ = nullptr;
  PangoContext* context_ = nullptr;
  std::unordered_map<uint32_t, std::string> families_;  // font number: family drawn
  std::unordered_map<uint64_t, PangoFontDescription*> fontCache_;
  std::unordered_map<PangoFont*, double> heights_;   // line pitch of each font (referenced)
  std::unordered_map<uint64_t, LoadedFont> loaded_;  // the word path's, by FontKey
  const bool wordPath_ = WordPathChosen();           // lines by the word path where it can
  std::unique_ptr<ShapeCache> shapes_;
  std::vector<PangoGlyphInfo> lineGlyphs_;  // the line being placed
  PangoGlyphString* runGlyphs_ = nullptr;   // the run being drawn

  // Pages.
  uint32_t pageNumber_ = 0;  // of the page in progress
  uint32_t emitted_ = 0;     // pages handed to the surface
  cairo_t* cr_ = nullptr;    // the page in progress, when it is drawn
  bool drawing_ = false;     // the page in progress is one of the chosen
  bool done_ = false;        // the last chosen page is out
  bool pageHasLines_ = false;
  double y_ = 0;  // points from the top of the page: where the next line goes
  std::optional<std::pair<ErrorKind, std::string>> failure_;

  // The paragraph in progress.
  ParagraphFormat para_;
  TabRuler ruler_;            // its tab stops
  bool otherStops_ = false;   // some of them are right, centre or decimal ones
  double spacing_ = 1;        // line advance / line height
  std::string buffer_;        // text not yet laid out (tabs, separators, markers)
  std::vector<Span> spans_;   // formats of the buffer, the first at 0
  CharFormat lastFormat_;     // of the last span: empty paragraphs take its height
  bool firstLine_ = true;     // the paragraph has placed no line yet
  uint64_t linesPlaced_ = 0;  // of the paragraph

  // What Produced() counts.
  uint64_t text_ = 0;   // bytes of text laid out
  uint64_t lines_ = 0;  // lines placed
};

std::unique_ptr<ModelSink> MakePaged(OutputTarget& out, const ConvertOptions& options, bool pdf) {
  PageSize size = SizeOf(options.page.size);
  ConversionTime time = TimeOfConversion();
  std::unique_ptr<PageSurface> surface;
  if (pdf) {
    surface = std::make_unique<PdfSurface>(out, size, time);
  } else {
    surface = std::make_unique<PngSurface>(out, size, options.page.dpi, options.page.pageFiles);
  }
  return std::make_unique<PagedWriter>(std::move(surface), options, size, std::move(time));
}

}  // namespace

std::string DrawnFamily(const FontFace& face) {
  if (!face.family.empty() && FamilyInstalled(face.family)) return face.family;
  return face.face;
}

std::string InstalledFamily(const std::string& name, uint32_t kind) {
  return DrawnFamily(MapFont(name, kind));
}

void PreparePagedProcesses() {
  // Only fontconfig: fonts opened here (by Cairo, with other options than
  // the writers') would be taken over by the processes and draw page images
  // unlike a process of its own.
  FcInit();
  for (const char* family : {"Liberation Serif", "Liberation Sans", "Liberation Mono"}) {
    (void)FamilyInstalled(family);
  }
}

std::unique_ptr<ModelSink> MakePdfWriter(OutputTarget& out, const ConvertOptions& options) {
  return MakePaged(out, options, true);
}

std::unique_ptr<ModelSink> MakePngWriter(OutputTarget& out, const ConvertOptions& options) {
  return MakePaged(out, options, false);
}

}  // namespace jwhost
