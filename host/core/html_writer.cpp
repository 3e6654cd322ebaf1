// The HTML5 writer.
#include "core/html_writer.h"

#include <cstdio>

#include "jwhost/writers.h"

namespace jwhost {

namespace {

// The fixed vocabulary of classes. Paragraphs keep runs of spaces and tabs
// (pre-wrap); a tab is a tab character whose tab-size (set on it) is the
// position of its stop, so that it ends there; the text after a right,
// center or decimal stop sits in a box of no width at the stop, aligned to
// its end or centre (the text of a decimal stop up to its point), overflowing
// to the left. A leader is a dotted or solid line under the tab.
constexpr std::string_view kStyles =
    "<style>\n"
    "p{margin:0;white-space:pre-wrap}\n"
    ".c{text-align:center}.r{text-align:right}.j{text-align:justify}\n"
    ".b{font-weight:bold}.i{font-style:italic}.u{text-decoration:underline}"
    ".s{text-decoration:line-through}.u.s{text-decoration:underline line-through}\n"
    ".sup{vertical-align:baseline;position:relative;top:-0.33em}"
    ".sub{vertical-align:baseline;position:relative;top:0.33em}\n"
    ".tab{white-space:pre}.ld{border-bottom:2px dotted}"
    ".lu{border-bottom:1px solid}\n"
    ".tr,.tc{display:inline-flex;width:0}.tr{justify-content:flex-end}"
    ".tc{justify-content:center}\n"
    ".tr>span,.tc>span{white-space:pre;position:relative;background:#fff}"
    ".lb{padding:0 .2em 3px;margin-bottom:-3px}\n"
    ".page-break{display:block;border-top:1px dashed #888;break-before:page}\n";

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

}  // namespace

void HtmlWriter::AppendEscaped(std::string_view text, std::string& out) {
  const size_t n = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t done = 0;  // text before this is in `out`
  for (size_t i = 0; i < n;) {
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

HtmlWriter::~HtmlWriter() = default;

void HtmlWriter::Flush() {
  out_.Write(buf_);
  buf_.clear();
}

void HtmlWriter::StartDocument(const DocumentInfo& info) {
  buf_ += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  // The document's base name: the page is the same whoever converts it from
  // wherever, and shows no folder of the machine it was made on.
  size_t slash = info.source.rfind('/');
  AppendEscaped(slash == std::string::npos ? info.source : info.source.substr(slash + 1), buf_);
  buf_ += "</title>\n";
  buf_ += kStyles;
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
  std::string rule = ".f";
  rule += std::to_string(font.number);
  rule += "{font-family:";
  AppendCssString(font.name, rule);
  rule += "}\n";
  buf_ += rule;
}

void HtmlWriter::CloseHead() {
  if (!headOpen_) return;
  buf_ += "</style>\n</head>\n<body>\n";
  headOpen_ = false;
}

void HtmlWriter::WriteParagraphTag() {
  Put(paragraphTag_);
  tabsInLine_ = 0;
}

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
    if (f.spaceBefore != 0 || f.rightIndent != 0 || f.spaceAfter != 0 || f.leftIndent != 0) {
      style += "margin:";
      AppendInches(f.spaceBefore, style);
      style += ' ';
      AppendInches(f.rightIndent, style);
      style += ' ';
      AppendInches(f.spaceAfter, style);
      style += ' ';
      AppendInches(f.leftIndent, style);
      style += ';';
    }
    if (f.firstIndent != f.leftIndent) {
      style += "text-indent:";
      AppendInches(f.firstIndent - f.leftIndent, style);
      style += ';';
    }
    if (f.lineSpacing > 0 && f.lineSpacing != 240) {
      char b[32];
      std::snprintf(b, sizeof b, "line-height:%.4f%%;", f.lineSpacing * 100.0 / 240.0);
      style += b;
    }
    if (!style.empty()) {
      style.pop_back();
      t += " style=\"";
      t += style;
      t += '"';
    }
    t += '>';
    tabTags_.clear();
    for (const TabStop& stop : f.tabs) {
      std::string tab = "<span class=\"tab";
      if (stop.leader == 46) tab += " ld";
      if (stop.leader == 95) tab += " lu";
      tab += "\" style=\"tab-size:";
      AppendInches(stop.position, tab);
      tab += "\">\t</span>";
      tabTags_.push_back(std::move(tab));
    }
  }
  WriteParagraphTag();
  empty_ = true;
  box_ = 0;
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
      AppendCssString(*fontName, style);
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
  Put(*runTag_);
  runOpen_ = true;
}

void HtmlWriter::WriteText(std::string_view utf8) {
  AppendEscaped(utf8, buf_);
  if (buf_.size() >= kFlushAt) Flush();
}

void HtmlWriter::Text(std::string_view utf8) {
  if (utf8.empty()) return;
  empty_ = false;
  lastBreak_ = false;
  if (box_ == kTabDecimal) {
    // The box of a decimal stop holds the text up to its point.
    size_t point = utf8.find('.');
    if (point != std::string_view::npos) {
      WriteText(utf8.substr(0, point));
      CloseBox();
      utf8.remove_prefix(point);
    }
  }
  WriteText(utf8);
}

void HtmlWriter::OpenBox(int32_t kind, bool leader) {
  if (runOpen_) Put("</span>");
  Put(kind == kTabCenter ? "<span class=\"tc\">" : "<span class=\"tr\">");
  Put(leader ? "<span class=\"lb\">" : "<span>");
  if (runOpen_) Put(*runTag_);
  box_ = kind;
}

void HtmlWriter::CloseBox(bool reopenRun) {
  if (box_ == 0) return;
  if (runOpen_) Put("</span>");
  Put("</span></span>");
  if (runOpen_ && reopenRun) Put(*runTag_);
  box_ = 0;
}

// The k-th tab of a line goes to the k-th stop of the paragraph, as long as
// the text before it has not passed the stop; tabs beyond the stops keep the
// browser's own.
void HtmlWriter::Tab() {
  empty_ = false;
  lastBreak_ = false;
  CloseBox();
  if (tabsInLine_ < tabTags_.size()) {
    const TabStop& stop = paragraph_.tabs[tabsInLine_];
    Put(tabTags_[tabsInLine_]);
    if (stop.kind == kTabRight || stop.kind == kTabCenter || stop.kind == kTabDecimal) {
      OpenBox(stop.kind, stop.leader != 0);
    }
  } else {
    Put("<span class=\"tab\">\t</span>");
  }
  ++tabsInLine_;
}

void HtmlWriter::LineBreak() {
  empty_ = false;
  CloseBox();
  Put("<br>");
  tabsInLine_ = 0;
  lastBreak_ = true;
}

// A page break ends the paragraph; the next one, in the same formats, starts
// on a new page (a dashed line on screen).
void HtmlWriter::PageBreak() {
  if (box_ != 0) {
    CloseBox(false);
  } else if (runOpen_) {
    Put("</span>");
  }
  if (empty_ || lastBreak_) Put("<br>");
  Put("</p>\n");
  lastBreak_ = false;
  WriteParagraphTag();
  Put("<span class=\"page-break\"></span>");
  if (runOpen_) Put(*runTag_);
  empty_ = false;
}

void HtmlWriter::Field(FieldKind kind) {
  empty_ = false;
  lastBreak_ = false;
  Put(kind == FieldKind::kPageNumber ? "<span class=\"field\">#</span>"
      : kind == FieldKind::kTime     ? "<span class=\"field\">[time]</span>"
                                     : "<span class=\"field\">[date]</span>");
}

// The box of an aligned tab stays open across runs: its text is all that
// follows the tab up to the next tab or the end of the line.
void HtmlWriter::CloseSpan() {
  if (runOpen_) Put("</span>");
  runOpen_ = false;
}

void HtmlWriter::CloseParagraph() {
  if (box_ != 0) {
    CloseBox(false);
  } else if (runOpen_) {
    Put("</span>");
  }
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
