// The HTML5 writer.
#include "jwhost/html_writer.h"

#include <cstdio>

#include "jwhost/writers.h"

namespace jwhost {

namespace {

constexpr double kTwipsPerInch = 1440.0;

// The fixed vocabulary of classes. Paragraphs keep runs of spaces and tabs
// (pre-wrap); a tab is a tab character whose tab-size (set on it) is the
// position of its stop, so that it ends there; the text after a right,
// center or decimal stop sits in a box of no width at the stop, aligned to
// its end or centre (the text of a decimal stop up to its point), overflowing
// to the left. A leader is a dotted or solid line under the tab.
constexpr std::string_view kHead =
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
    ".page-break{display:block;border-top:1px dashed #888;break-before:page}\n"
    "</style>\n";

void AppendInches(int32_t twips, std::string& out) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4fin", twips / kTwipsPerInch);
  out += b;
}

// A string for CSS, in single quotes: quotes, backslashes and line ends
// escaped the CSS way (the HTML escaping comes on top, for the attribute).
void AppendCssString(std::string_view s, std::string& out) {
  out.push_back('\'');
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\' || u < 0x20 || u == 0x7F) {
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

void HtmlWriter::AppendEscaped(std::string_view text, std::string& out) {
  const size_t n = text.size();
  size_t done = 0;  // text before this is in `out`
  for (size_t i = 0; i < n;) {
    auto c = static_cast<unsigned char>(text[i]);
    const char* ref = nullptr;
    size_t len = 1;
    if (c >= 0x20 && c < 0x7F) {
      if (c == '&') {
        ref = "&amp;";
      } else if (c == '<') {
        ref = "&lt;";
      } else if (c == '>') {
        ref = "&gt;";
      } else if (c == '"') {
        ref = "&quot;";
      } else {
        ++i;
        continue;
      }
    } else if (c < 0x80) {
      // Tab, line feed and form feed are characters of HTML; the other
      // controls (carriage return too: the parser folds it away) are not.
      if (c == '\t' || c == '\n' || c == '\f') {
        ++i;
        continue;
      }
      ref = kReplacement.data();
    } else {
      // UTF-8: C1 controls (C2 80..9F) and the noncharacters U+FDD0..FDEF
      // and U+xFFFE/xFFFF.
      len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (i + len > n) len = n - i;
      auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
      bool bad = false;
      if (c == 0xC2 && len == 2) {
        bad = at(1) < 0xA0;
      } else if (c == 0xEF && len == 3) {
        bad = (at(1) == 0xB7 && at(2) >= 0x90 && at(2) <= 0xAF) || (at(1) == 0xBF && at(2) >= 0xBE);
      } else if (len == 4) {
        bad = (at(1) & 0x0F) == 0x0F && at(2) == 0xBF && at(3) >= 0xBE;
      }
      if (!bad) {
        i += len;
        continue;
      }
      ref = kReplacement.data();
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
  AppendEscaped(info.source, buf_);
  buf_ += "</title>\n";
  buf_ += kHead;
  buf_ += "</head>\n<body>\n";
}

void HtmlWriter::WriteParagraphTag() {
  Put(paragraphTag_);
  tabsInLine_ = 0;
}

void HtmlWriter::OpenParagraph(const ParagraphFormat& f) {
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
  const size_t slot =
      (c.font * 31u + static_cast<uint32_t>(c.height) * 7u + c.attributes) % runTags_.size();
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
    if (!classes.empty()) {
      t += " class=\"";
      t += classes;
      t += '"';
    }
    std::string style;
    if (fontName != nullptr && !fontName->empty()) {
      style += "font-family:";
      AppendCssString(*fontName, style);
    }
    if (c.height > 0) {
      if (!style.empty()) style.push_back(';');
      char b[32];
      // Super- and subscripts at 58% of the height, as word processors draw them.
      if (script) {
        std::snprintf(b, sizeof b, "font-size:%.2fpt", c.height * 0.29);
      } else if (c.height % 2 == 0) {
        std::snprintf(b, sizeof b, "font-size:%dpt", c.height / 2);
      } else {
        std::snprintf(b, sizeof b, "font-size:%d.5pt", c.height / 2);
      }
      style += b;
    }
    if (!style.empty()) {
      t += " style=\"";
      AppendEscaped(style, t);
      t += '"';
    }
    t += '>';
  }
  runTag_ = r.tag;
  Put(runTag_);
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
  if (runOpen_) Put(runTag_);
  box_ = kind;
}

void HtmlWriter::CloseBox(bool reopenRun) {
  if (box_ == 0) return;
  if (runOpen_) Put("</span>");
  Put("</span></span>");
  if (runOpen_ && reopenRun) Put(runTag_);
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
  if (runOpen_) Put(runTag_);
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
  buf_ += "</body>\n</html>\n";
  Flush();
}

}  // namespace jwhost
