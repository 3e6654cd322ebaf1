// The HTML5 writer.
#include "core/html_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "jwhost/writers.h"

namespace jwhost {

namespace {

// The fixed vocabulary of classes. Paragraphs keep runs of spaces (pre-wrap)
// in a column of the document's line width; space before and after is
// padding, which adds up between paragraphs as it does on paper (margins
// would collapse to the larger). A tab is a box as wide as the gap to where
// the tab routine places the text after it (core/tab_layout.h), its leader
// a dotted or solid line along the box's foot; the tab character inside
// keeps the text what it is.
constexpr std::string_view kStyles =
    "<style>\n"
    "p{margin:0;white-space:pre-wrap;orphans:1;widows:1}\n"
    ".c{text-align:center}.r{text-align:right}.j{text-align:justify}\n"
    ".b{font-weight:bold}.i{font-style:italic}.u{text-decoration:underline}"
    ".s{text-decoration:line-through}.u.s{text-decoration:underline line-through}\n"
    ".sup{vertical-align:baseline;position:relative;top:-0.33em}"
    ".sub{vertical-align:baseline;position:relative;top:0.33em}\n"
    ".t{display:inline-block;overflow:hidden;white-space:pre;tab-size:1;height:1px}"
    ".ld{border-bottom:2px dotted}.lu{border-bottom:1px solid}\n"
    ".cont{text-indent:0!important;padding-top:0!important}\n"
    ".page-break{display:block;border-top:1px dashed #888;break-before:page}\n"
    "@media print{.page-break{border:0}}\n";

// Heights (half points) with a class of their own, hN: every height that
// documents use in practice. Others go into a style attribute.
constexpr int32_t kMinHeightClass = 8;
constexpr int32_t kMaxHeightClass = 96;

void AppendPoints(int32_t halfPoints, std::string& out) {
  out += std::to_string(halfPoints / 2);
  if (halfPoints % 2 != 0) out += ".5";
  out += "pt";
}

// Twips as inches with four decimals ("1.3889in"), rounded half away from
// zero; without printf, which paragraph after paragraph would show.
void AppendInches(int32_t twips, std::string& out) {
  // twips / 1440 in ten-thousandths: twips * 125 / 18.
  int64_t n = int64_t{twips} * 125;
  const bool negative = n < 0;
  if (negative) n = -n;
  const int64_t v = (n + 9) / 18;
  if (negative && v != 0) out.push_back('-');
  out += std::to_string(v / 10000);
  out.push_back('.');
  const auto frac = static_cast<int>(v % 10000);
  out.push_back(static_cast<char>('0' + frac / 1000));
  out.push_back(static_cast<char>('0' + frac / 100 % 10));
  out.push_back(static_cast<char>('0' + frac / 10 % 10));
  out.push_back(static_cast<char>('0' + frac % 10));
  out += "in";
}

// A string for CSS, in single quotes: quotes, backslashes, controls and the
// characters of HTML markup escaped the CSS way, so that the string is the
// same in the style element (raw text: references are not read there) and
// in a style attribute.
void AppendCssString(std::string_view s, std::string& out) {
  out.push_back('\'');
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    auto u = static_cast<unsigned char>(c);
    // C1 controls (C2 80..9F), which a style element may not hold either.
    const bool c1 = u == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    if (c1) u = static_cast<unsigned char>(s[++i]);
    if (c1 || c == '\'' || c == '\\' || c == '"' || c == '<' || c == '>' || c == '&' || u < 0x20 ||
        u == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%x ", u);
      out += b;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A font stack: the font table's family, its metric-compatible face, the
// generic family (a name that the table does not know comes first as it is).
void AppendFontStack(const FontFace& face, std::string& out) {
  AppendCssString(face.family, out);
  out += ',';
  AppendCssString(face.face, out);
  out += ',';
  out += face.Css();
}

// Points with two decimals, without printf's locale.
void AppendPt(double pt, std::string& out) {
  auto v = static_cast<int64_t>(pt * 100 + (pt < 0 ? -0.5 : 0.5));
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  out += std::to_string(v / 100);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
  out += "pt";
}

}  // namespace

namespace {

// Bytes that the escaper looks at: the markup characters, controls, and the
// lead bytes of the UTF-8 sequences that may be C1 controls or
// noncharacters (C2, EF, F0 to F4). Every other byte is copied as it is.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n' && c != '\f';
  for (unsigned char c : {'&', '<', '>', '"'}) t[c] = true;
  t[0x7F] = true;
  t[0xC2] = true;
  t[0xEF] = true;
  for (int c = 0xF0; c <= 0xF4; ++c) t[c] = true;
  return t;
}();

// Whether none of eight bytes is one the escaper looks at: none below 0x20
// (tab, line feed and form feed too, which then go the slow way), none of
// 0x7F and above, no markup character.
bool PlainWord(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = kOnes << 7;
  auto hasZero = [](uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
  if (((w - 0x20 * kOnes) & ~w & kHigh) != 0 || (w & kHigh) != 0) return false;
  return !hasZero(w ^ (0x7F * kOnes)) && !hasZero(w ^ ('&' * kOnes)) &&
         !hasZero(w ^ ('<' * kOnes)) && !hasZero(w ^ ('>' * kOnes)) && !hasZero(w ^ ('"' * kOnes));
}

}  // namespace

void HtmlWriter::AppendEscaped(std::string_view text, std::string& out) {
  const size_t n = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t done = 0;    // text before this is in `out`
  size_t slowTo = 0;  // the bytes before this are looked at one by one
  for (size_t i = 0; i < n;) {
    if (i >= slowTo) {
      // Prose is mostly plain: eight bytes at a time until a word is not,
      // whose bytes are then looked at one by one.
      while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, bytes + i, sizeof w);
        if (!PlainWord(w)) break;
        i += 8;
      }
      slowTo = i + 8;
      if (i >= n) break;
    }
    const unsigned char c = bytes[i];
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    std::string_view ref;
    size_t len = 1;
    switch (c) {
      case '&':
        ref = "&amp;";
        break;
      case '<':
        ref = "&lt;";
        break;
      case '>':
        ref = "&gt;";
        break;
      case '"':
        ref = "&quot;";
        break;
      default:
        if (c < 0x80) {
          // Controls (carriage return too: the parser folds it away).
          ref = kReplacement;
          break;
        }
        // UTF-8: C1 controls (C2 80..9F) and the noncharacters
        // U+FDD0..FDEF and U+xFFFE/xFFFF.
        len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (i + len > n) len = n - i;
        auto at = [&](size_t k) { return bytes[i + k]; };
        bool bad = false;
        if (c == 0xC2 && len == 2) {
          bad = at(1) < 0xA0;
        } else if (c == 0xEF && len == 3) {
          bad =
              (at(1) == 0xB7 && at(2) >= 0x90 && at(2) <= 0xAF) || (at(1) == 0xBF && at(2) >= 0xBE);
        } else if (len == 4) {
          bad = (at(1) & 0x0F) == 0x0F && at(2) == 0xBF && at(3) >= 0xBE;
        }
        if (!bad) {
          i += len;
          continue;
        }
        ref = kReplacement;
        break;
    }
    out.append(text.data() + done, i - done);
    out += ref;
    i += len;
    done = i;
  }
  out.append(text.data() + done, n - done);
}

HtmlWriter::HtmlWriter(OutputTarget& out, std::string_view pageSize,
                       std::unique_ptr<TextMetrics> metrics)
    : out_(out), a4_(pageSize == "a4"), metrics_(std::move(metrics)) {
  textWidth_ = (a4_ ? 595.2756 : 612.0) - 144;
}

HtmlWriter::~HtmlWriter() = default;

void HtmlWriter::Flush() {
  out_.Write(buf_);
  buf_.clear();
}

void HtmlWriter::StartDocument(const DocumentInfo& info) {
  tabInterval_ = info.tabInterval;
  buf_ += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  // The document's base name: the page is the same whoever converts it from
  // wherever, and shows no folder of the machine it was made on.
  size_t slash = info.source.rfind('/');
  AppendEscaped(slash == std::string::npos ? info.source : info.source.substr(slash + 1), buf_);
  buf_ += "</title>\n";
  buf_ += kStyles;
  // The column of the paged formats' text, on screen and on paper.
  buf_ += a4_ ? "@page{size:210mm 297mm;margin:1in}\n" : "@page{size:8.5in 11in;margin:1in}\n";
  buf_ += "body{width:";
  AppendPt(textWidth_, buf_);
  buf_ += ";margin:1in auto;font:12pt 'Times New Roman','Liberation Serif',serif}\n";
  buf_ += "@media print{body{margin:0}}\n";
  for (int32_t h = kMinHeightClass; h <= kMaxHeightClass; ++h) {
    buf_ += ".h";
    buf_ += std::to_string(h);
    buf_ += "{font-size:";
    AppendPoints(h, buf_);
    buf_ += '}';
    if (h % 8 == 7 || h == kMaxHeightClass) buf_ += '\n';
  }
  headOpen_ = true;
}

// The font table comes before the first paragraph: each font gets a class
// of its own, fN, while the head is still open (up to a bound; fonts past it
// go into style attributes).
void HtmlWriter::Font(const FontEntry& font) {
  if (!headOpen_ || fontClasses_.size() >= kMaxFontClasses) return;
  for (uint32_t n : fontClasses_) {
    if (n == font.number) return;  // the reader names the first entry of a number
  }
  if (font.name.empty()) return;
  fontClasses_.push_back(font.number);
  faces_.emplace_back(font.number, MapFont(font.name, font.kind));
  std::string rule = ".f";
  rule += std::to_string(font.number);
  rule += "{font-family:";
  AppendFontStack(faces_.back().second, rule);
  rule += "}\n";
  buf_ += rule;
}

void HtmlWriter::CloseHead() {
  if (!headOpen_) return;
  // Single spacing: the line pitch of the first font's face (its ascent,
  // descent and line gap), exact; a browser's "normal" rounds it to pixels.
  char b[48];
  std::snprintf(b, sizeof b, "p{line-height:%.4f}\n", FaceOf(0).LinePitch());
  buf_ += b;
  buf_ += "</style>\n</head>\n<body>\n";
  headOpen_ = false;
}

void HtmlWriter::WriteParagraphTag() { Put(paragraphTag_); }

void HtmlWriter::OpenParagraph(const ParagraphFormat& f) {
  CloseHead();
  if (!haveParagraph_ || !(f == paragraph_)) {
    paragraph_ = f;
    haveParagraph_ = true;
    std::string& t = paragraphTag_;
    t = "<p";
    switch (f.alignment) {
      case kAlignCenter:
        t += " class=\"c\"";
        break;
      case kAlignRight:
        t += " class=\"r\"";
        break;
      case kAlignJustify:
        t += " class=\"j\"";
        break;
      default:
        break;
    }
    std::string style;
    // The first line's indent is reported as an absolute value; CSS wants
    // it relative to the left margin.
    if (f.spaceBefore != 0 || f.spaceAfter != 0) {
      style += "padding:";
      AppendInches(f.spaceBefore, style);
      style += " 0 ";
      AppendInches(f.spaceAfter, style);
      style += " 0;";
    }
    if (f.rightIndent != 0 || f.leftIndent != 0) {
      style += "margin:0 ";
      AppendInches(f.rightIndent, style);
      style += " 0 ";
      AppendInches(f.leftIndent, style);
      style += ';';
    }
    if (f.firstIndent != f.leftIndent) {
      style += "text-indent:";
      AppendInches(f.firstIndent - f.leftIndent, style);
      style += ';';
    }
    if (f.lineSpacing > 0 && f.lineSpacing != 240) {
      // A multiple of the font's own line pitch (its ascent, descent and
      // line gap), as the paged formats space lines.
      // A browser shares the extra space above and below each line, the
      // paged formats put it below: the paragraph is drawn half of it
      // higher (without moving what follows), so that its lines are where
      // they are on paper.
      const double pitch = FaceOf(0).LinePitch();
      char b[96];
      std::snprintf(b, sizeof b, "line-height:%.4f;", pitch * f.lineSpacing / 240.0);
      style += b;
      if (f.lineSpacing > 240) {
        std::snprintf(b, sizeof b, "position:relative;top:-%.4fem;",
                      pitch * (f.lineSpacing - 240) / 480.0);
        style += b;
      }
    }
    if (!style.empty()) {
      style.pop_back();
      t += " style=\"";
      t += style;
      t += '"';
    }
    t += '>';
    ruler_.Reset(f, tabInterval_, textWidth_ - f.rightIndent / 20.0);
  }
  WriteParagraphTag();
  line_.StartParagraph(f, textWidth_);
  empty_ = true;
}

void HtmlWriter::OpenSpan(const CharFormat& c, const std::string* fontName) {
  const uint32_t key = (c.font * 0x9E3779B1u) ^ (static_cast<uint32_t>(c.height) * 0x85EBCA77u) ^
                       (c.attributes * 0xC2B2AE3Du);
  const size_t slot = (key ^ (key >> 15)) % runTags_.size();
  RunTag& r = runTags_[slot];
  if (!r.used || !(r.format == c) || r.fontName != fontName) {
    r.used = true;
    r.format = c;
    r.fontName = fontName;
    std::string& t = r.tag;
    t = "<span";
    std::string classes;
    auto add = [&](const char* name) {
      if (!classes.empty()) classes.push_back(' ');
      classes += name;
    };
    if (c.attributes & kBold) add("b");
    if (c.attributes & kItalic) add("i");
    if (c.attributes & kUnderline) add("u");
    if (c.attributes & kStrike) add("s");
    const bool script = (c.attributes & (kSuperscript | kSubscript)) != 0;
    if (c.attributes & kSuperscript) {
      add("sup");
    } else if (c.attributes & kSubscript) {
      add("sub");
    }
    bool fontClass = false;
    for (uint32_t n : fontClasses_) fontClass = fontClass || n == c.font;
    if (fontClass && fontName != nullptr) {
      add("f");
      classes += std::to_string(c.font);
    }
    const bool heightClass = !script && c.height >= kMinHeightClass && c.height <= kMaxHeightClass;
    if (heightClass) {
      add("h");
      classes += std::to_string(c.height);
    }
    if (!classes.empty()) {
      t += " class=\"";
      t += classes;
      t += '"';
    }
    std::string style;
    if (!fontClass && fontName != nullptr && !fontName->empty()) {
      style += "font-family:";
      AppendFontStack(MapFont(*fontName), style);
    }
    if (c.height > 0 && !heightClass) {
      if (!style.empty()) style.push_back(';');
      style += "font-size:";
      if (script) {
        // Super- and subscripts at 58% of the height, as word processors draw them.
        char b[32];
        std::snprintf(b, sizeof b, "%.2fpt", c.height * 0.29);
        style += b;
      } else {
        AppendPoints(c.height, style);
      }
    }
    if (!style.empty()) {
      t += " style=\"";
      AppendEscaped(style, t);
      t += '"';
    }
    t += '>';
  }
  runTag_ = &r.tag;
  run_ = c;
  Put(*runTag_);
  runOpen_ = true;
}

void HtmlWriter::WriteText(std::string_view utf8) {
  std::string& o = Out();
  AppendEscaped(utf8, o);
  if (!holding_ && o.size() >= kFlushAt) Flush();
}

const FontFace& HtmlWriter::FaceOf(uint32_t font) const {
  for (const auto& [n, face] : faces_) {
    if (n == font) return face;
  }
  static const FontFace kDefault = MapFont("Times New Roman");
  return kDefault;
}

// --- tabs ---
//
// The text of a line is noted as it comes and measured only when a tab
// needs the pen's position: paragraphs without tabs cost nothing. A tab's
// position depends on the text after it (right, centre, decimal stops), so
// from a tab to the next one (or the line's end) the markup is held, at most
// kMaxHeld bytes: text wider than the line decides the tab all the same.

size_t HtmlWriter::KeyHash::operator()(std::string_view s) const noexcept {
  // Keys are short (the format's nine bytes and a word): eight bytes at a
  // time, mixed by multiplication.
  uint64_t h = s.size() * 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (uint64_t word; i + 8 <= s.size(); i += 8) {
    std::memcpy(&word, s.data() + i, sizeof word);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t rest = 0;
  std::memcpy(&rest, s.data() + i, s.size() - i);
  h = (h ^ rest) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

std::string_view HtmlWriter::MakeKey(std::string_view word, const CharFormat& f) {
  // What the width depends on (not the format's padding, nor underline and
  // strike-through, which do not change it: words differing only in them
  // share an entry), then the word (at most kMaxCachedWord bytes).
  static_assert(kKeyFormat == sizeof f.font + sizeof f.height + 1);
  const uint8_t shape = (f.attributes & (kBold | kItalic)) |
                        ((f.attributes & (kSuperscript | kSubscript)) != 0 ? kSuperscript : 0);
  char* k = key_.data();
  std::memcpy(k, &f.font, sizeof f.font);
  std::memcpy(k + sizeof f.font, &f.height, sizeof f.height);
  k[kKeyFormat - 1] = static_cast<char>(shape);
  std::memcpy(k + kKeyFormat, word.data(), word.size());
  return {k, kKeyFormat + word.size()};
}

double HtmlWriter::WidthOf(std::string_view word, const CharFormat& f) {
  // Words repeat; a long one (a run without spaces) is not kept, so that the
  // cache stays small whatever the text.
  const bool kept = word.size() <= kMaxCachedWord;
  if (kept) {
    auto it = widths_.find(MakeKey(word, f));
    if (it != widths_.end()) return it->second;
  }
  if (widths_.size() >= 65536) widths_.clear();
  // Figures, columns of them above all, are all different and have no
  // kerning: the sum of their characters' widths, each measured once.
  if (word.size() > 1 && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-' || c == '+';
      })) {
    double sum = 0;
    for (size_t i = 0; i < word.size(); ++i) sum += WidthOf(word.substr(i, 1), f);
    if (kept) widths_.emplace(MakeKey(word, f), sum);
    return sum;
  }
  double size = std::clamp(f.height, 1, 1440) / 2.0;
  if (f.attributes & (kSuperscript | kSubscript)) size *= 0.58;
  // The host's metrics are set up at the first word measured: documents
  // without tabs never load a font.
  if (!metrics_) metrics_ = MakeTextMetrics();
  double w = metrics_->Width(word, FaceOf(f.font), size, (f.attributes & kBold) != 0,
                             (f.attributes & kItalic) != 0);
  if (kept) widths_.emplace(MakeKey(word, f), w);
  return w;
}

double HtmlWriter::Width(const Run& run) {
  double w = 0;
  size_t i = 0;
  while (i < run.text.size()) {
    size_t j = run.text.find(' ', i);
    if (j == std::string::npos) j = run.text.size();
    if (j > i) w += WidthOf(std::string_view(run.text).substr(i, j - i), run.format);
    if (j < run.text.size()) w += WidthOf(" ", run.format);
    i = j + 1;
  }
  return w;
}

double HtmlWriter::Measure(const Run& run, Measured& m) {
  // Width's sum, in its order, and the words AddToLine gives the line.
  m.words.clear();
  m.space = WidthOf(" ", run.format);
  double w = 0;
  size_t i = 0;
  while (i < run.text.size()) {
    size_t j = run.text.find(' ', i);
    if (j == std::string::npos) j = run.text.size();
    if (j > i) {
      m.words.push_back(WidthOf(std::string_view(run.text).substr(i, j - i), run.format));
      w += m.words.back();
    }
    if (j < run.text.size()) w += m.space;
    i = j + 1;
  }
  return w;
}

void HtmlWriter::AddToLine(const Run& run) {
  Measured m;
  Measure(run, m);
  line_.Add(run.text, m.space, m.words);
}

void HtmlWriter::Note(std::string_view utf8) {
  std::vector<Run>& runs = holding_ ? heldRuns_ : pending_;
  size_t& bytes = holding_ ? heldBytes_ : pendingBytes_;
  if (runs.empty() || !(runs.back().format == run_)) runs.push_back({run_, std::string()});
  runs.back().text += utf8;
  bytes += utf8.size();
  if (holding_ && heldBytes_ > kMaxHeld) ResolveHeld();
  if (!holding_ && pendingBytes_ > kMaxHeld) {
    // A line of more text than a page holds is not measured: a tab after
    // it starts from the left indent (its text stays in view, never over
    // other text), and the line is followed again from there.
    pending_.clear();
    pendingBytes_ = 0;
    lineLost_ = true;
  }
}

void HtmlWriter::MeasurePending() {
  if (lineLost_) {
    line_.NewLine();
    lineLost_ = false;
  }
  for (const Run& r : pending_) AddToLine(r);
  pending_.clear();
  pendingBytes_ = 0;
}

// The held tab goes where the tab routine places its text; a tab whose text
// does not fit on the line (its stop past the line's end, or its first word
// past it) starts the next line, as it does on paper.
void HtmlWriter::ResolveHeld() {
  if (!holding_) return;
  holding_ = false;
  double width = 0;
  double beforePoint = -1;
  double firstWord = -1;
  if (heldMeasured_.size() < heldRuns_.size()) heldMeasured_.resize(heldRuns_.size());
  for (size_t k = 0; k < heldRuns_.size(); ++k) {
    const Run& r = heldRuns_[k];
    if (beforePoint < 0) {
      size_t point = r.text.find('.');
      if (point != std::string::npos) {
        // The point's middle on the stop, as the paged formats have it.
        beforePoint =
            width + Width(Run{r.format, r.text.substr(0, point)}) + WidthOf(".", r.format) / 2;
      }
    }
    if (firstWord < 0) {
      size_t space = r.text.find(' ');
      if (space != std::string::npos)
        firstWord = width + Width(Run{r.format, r.text.substr(0, space)});
    }
    width += Measure(r, heldMeasured_[k]);
  }
  if (beforePoint < 0) beforePoint = width;
  if (firstWord < 0) firstWord = width;
  double x = heldX_;
  PlacedTab stop = heldStop_;
  double start = TabRuler::Start(stop, x, width, beforePoint);
  bool wrap = !line_.empty() && (stop.position > line_.end() + 0.01 ||
                                 (start + firstWord > line_.end() + 0.01 && x > line_.left()));
  std::string spacer;
  if (wrap) {
    spacer += "<br>";
    line_.NewLine();
    x = line_.x();
    stop = ruler_.Next(x);
    start = TabRuler::Start(stop, x, width, beforePoint);
  }
  // The box spans the gap, in the open run (its leader at the run's
  // baseline); the text follows it.
  spacer += "<span class=\"t";
  if (stop.leader == kLeaderDots) spacer += " ld";
  if (stop.leader == kLeaderLine) spacer += " lu";
  spacer += "\" style=\"width:";
  AppendPt(std::max(0.0, start - x), spacer);
  spacer += "\">\t</span>";
  buf_ += spacer;
  buf_ += held_;
  held_.clear();
  line_.set_x(start);
  // Measured above: each run's words go on the line as they are.
  for (size_t k = 0; k < heldRuns_.size(); ++k) {
    line_.Add(heldRuns_[k].text, heldMeasured_[k].space, heldMeasured_[k].words);
  }
  heldRuns_.clear();
  heldBytes_ = 0;
  if (buf_.size() >= kFlushAt) Flush();
}

// The end of a line: a held tab is placed, and nothing is measured.
void HtmlWriter::EndLine() {
  ResolveHeld();
  pending_.clear();
  pendingBytes_ = 0;
  lineLost_ = false;
}

void HtmlWriter::Text(std::string_view utf8) {
  if (utf8.empty()) return;
  empty_ = false;
  lastBreak_ = false;
  Note(utf8);
  WriteText(utf8);
}

void HtmlWriter::Tab() {
  empty_ = false;
  lastBreak_ = false;
  ResolveHeld();
  MeasurePending();
  heldX_ = line_.x();
  heldStop_ = ruler_.Next(heldX_);
  holding_ = true;
}

void HtmlWriter::LineBreak() {
  empty_ = false;
  EndLine();
  Put("<br>");
  line_.NewLine();
  lastBreak_ = true;
}

// A page break ends the paragraph's part on this page; it goes on, in the
// same formats, on a new page (a dashed line on screen), without a new
// first line or space before.
void HtmlWriter::PageBreak() {
  EndLine();
  if (runOpen_) Put("</span>");
  if (empty_ || lastBreak_) Put("<br>");
  Put("</p>\n");
  lastBreak_ = false;
  std::string tag = paragraphTag_;
  if (tag.compare(0, 10, "<p class=\"") == 0) {
    tag.insert(10, "cont ");
  } else {
    tag.insert(2, " class=\"cont\"");
  }
  Put(tag);
  Put("<span class=\"page-break\"></span>");
  line_.NewLine();
  if (runOpen_) Put(*runTag_);
  empty_ = false;
}

void HtmlWriter::Field(FieldKind kind) {
  empty_ = false;
  lastBreak_ = false;
  std::string_view text = kind == FieldKind::kPageNumber ? "#"
                          : kind == FieldKind::kTime     ? "[time]"
                                                         : "[date]";
  Note(text);
  Put("<span class=\"field\">");
  Put(text);
  Put("</span>");
}

void HtmlWriter::CloseSpan() {
  if (runOpen_) Put("</span>");
  runOpen_ = false;
}

void HtmlWriter::CloseParagraph() {
  EndLine();
  if (runOpen_) Put("</span>");
  runOpen_ = false;
  // An empty paragraph is an empty line, and so is the line that a break
  // at the end of a paragraph starts; a browser shows neither unless a
  // further <br> ends it.
  if (empty_ || lastBreak_) Put("<br>");
  Put("</p>\n");
  lastBreak_ = false;
}

void HtmlWriter::EndDocument(uint64_t) {
  CloseHead();
  buf_ += "</body>\n</html>\n";
  Flush();
}

}  // namespace jwhost
