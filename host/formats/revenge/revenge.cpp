// RevengeSink and the HTML finishing step.
#include "formats/revenge/revenge.h"

#include <cstdio>
#include <cstring>

#include "jwhost/writers.h"

namespace jwhost {

namespace {

using librevenge::RVNGPropertyList;
using librevenge::RVNGPropertyListVector;
using librevenge::RVNGString;

constexpr double kTwipsPerInch = 1440.0;
constexpr double kLineUnits = 240.0;                   // 240ths of a line: single spacing
constexpr size_t kMaxPendingText = size_t{64} * 1024;  // bytes of text held before insertText

// Marker characters for the HTML generator (private use area), and what
// FinishHtml puts in their place.
constexpr char kMarkTab[] = "\xEE\x80\x81";         // U+E001
constexpr char kMarkPageBreak[] = "\xEE\x80\x82";   // U+E002
constexpr char kMarkPageNumber[] = "\xEE\x80\x83";  // U+E003
constexpr char kMarkTime[] = "\xEE\x80\x84";        // U+E004
constexpr char kMarkDate[] = "\xEE\x80\x85";        // U+E005
// A tab to a known stop: kMarkTabTo, the stop's position ("1.2500in"),
// kMarkTabEnd.
constexpr char kMarkTabTo[] = "\xEE\x80\x86";   // U+E006
constexpr char kMarkTabEnd[] = "\xEE\x80\x87";  // U+E007
struct Replacement {
  const char* marker;
  const char* html;
};
constexpr Replacement kHtmlMarkup[] = {
    {kMarkTab, "<span class=\"tab\" style=\"white-space:pre\">\t</span>"},
    {kMarkPageBreak,
     "<span class=\"page-break\" style=\"display:block;border-top:1px dashed #888;"
     "break-before:page\"></span>"},
    {kMarkPageNumber, "<span class=\"field\">#</span>"},
    {kMarkTime, "<span class=\"field\">[time]</span>"},
    {kMarkDate, "<span class=\"field\">[date]</span>"},
};

}  // namespace

RevengeSink::RevengeSink(librevenge::RVNGTextInterface& out, bool htmlMarkers)
    : out_(out), html_(htmlMarkers) {}

RVNGPropertyList RevengeSink::ParagraphProperties(const ParagraphFormat& f) {
  RVNGPropertyList p;
  p.insert("fo:text-align", OdfAlignment(f.alignment));
  p.insert("fo:margin-left", f.leftIndent / kTwipsPerInch, librevenge::RVNG_INCH);
  p.insert("fo:margin-right", f.rightIndent / kTwipsPerInch, librevenge::RVNG_INCH);
  // The filter reports the first line's indent as an absolute value; ODF
  // wants it relative to the left margin.
  p.insert("fo:text-indent", (f.firstIndent - f.leftIndent) / kTwipsPerInch, librevenge::RVNG_INCH);
  p.insert("fo:margin-top", f.spaceBefore / kTwipsPerInch, librevenge::RVNG_INCH);
  p.insert("fo:margin-bottom", f.spaceAfter / kTwipsPerInch, librevenge::RVNG_INCH);
  if (f.lineSpacing > 0) {
    p.insert("fo:line-height", f.lineSpacing / kLineUnits, librevenge::RVNG_PERCENT);
  }
  if (!f.tabs.empty()) {
    RVNGPropertyListVector tabs;
    for (const TabStop& t : f.tabs) {
      RVNGPropertyList tab;
      tab.insert("style:type", OdfTabType(t.kind));
      if (t.kind == kTabDecimal) tab.insert("style:char", ".");
      tab.insert("style:position", t.position / kTwipsPerInch, librevenge::RVNG_INCH);
      // ODF readers draw a leader from its style; the text says which character.
      if (t.leader == kLeaderDots) {
        tab.insert("style:leader-style", "dotted");
        tab.insert("style:leader-text", ".");
      } else if (t.leader == kLeaderLine) {
        tab.insert("style:leader-style", "solid");
        tab.insert("style:leader-text", "_");
      }
      tabs.append(tab);
    }
    p.insert("style:tab-stops", tabs);
  }
  return p;
}

RVNGPropertyList RevengeSink::SpanProperties(const CharFormat& c, const std::string* fontName) {
  RVNGPropertyList p;
  if (c.attributes & kBold) p.insert("fo:font-weight", "bold");
  if (c.attributes & kItalic) p.insert("fo:font-style", "italic");
  if (c.attributes & kUnderline) p.insert("style:text-underline-type", "single");
  if (c.attributes & kStrike) p.insert("style:text-line-through-type", "single");
  if (c.attributes & kSuperscript) p.insert("style:text-position", "super 58%");
  if (c.attributes & kSubscript) p.insert("style:text-position", "sub 58%");
  if (fontName != nullptr && !fontName->empty()) p.insert("style:font-name", fontName->c_str());
  if (c.height > 0) p.insert("fo:font-size", c.height / 2.0, librevenge::RVNG_POINT);
  return p;
}

void RevengeSink::StartDocument(const DocumentInfo&) {
  RVNGPropertyList none;
  out_.setDocumentMetaData(none);
  out_.startDocument(none);
  // The documents do not say their page size: Letter with one-inch margins.
  RVNGPropertyList page;
  page.insert("fo:page-width", 8.5, librevenge::RVNG_INCH);
  page.insert("fo:page-height", 11.0, librevenge::RVNG_INCH);
  page.insert("fo:margin-left", 1.0, librevenge::RVNG_INCH);
  page.insert("fo:margin-right", 1.0, librevenge::RVNG_INCH);
  page.insert("fo:margin-top", 1.0, librevenge::RVNG_INCH);
  page.insert("fo:margin-bottom", 1.0, librevenge::RVNG_INCH);
  out_.openPageSpan(page);
  documentOpen_ = true;
}

void RevengeSink::StartSection() {
  if (sectionOpen_) return;
  RVNGPropertyList none;
  out_.openSection(none);
  sectionOpen_ = true;
}

void RevengeSink::OpenParagraph(const ParagraphFormat& format) {
  paragraph_ = format;
  RVNGPropertyList p = ParagraphProperties(format);
  if (breakBefore_) {
    p.insert("fo:break-before", "page");
    breakBefore_ = false;
  }
  out_.openParagraph(p);
  tabsInLine_ = 0;
  empty_ = true;
  lineStart_ = true;
  afterSpace_ = false;
}

void RevengeSink::OpenSpan(const CharFormat& format, const std::string* fontName) {
  FlushText();
  empty_ = false;
  span_ = SpanProperties(format, fontName);
  out_.openSpan(span_);
  spanOpen_ = true;
}

void RevengeSink::FlushText() {
  if (pending_.empty()) return;
  out_.insertText(RVNGString(pending_.c_str()));
  pending_.clear();
}

// Readers of ODF and HTML fold runs of spaces and drop spaces at the start
// of a line; each space that would be lost goes in as a space of its own
// (text:s, &nbsp;), so runs of spaces stay visible.
void RevengeSink::Text(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    char c = utf8[i];
    if (c == ' ') {
      if (lineStart_ || afterSpace_) {
        FlushText();
        out_.insertSpace();
      } else {
        pending_.push_back(' ');
      }
      afterSpace_ = true;
      continue;
    }
    afterSpace_ = false;
    lineStart_ = false;
    // The markers are this sink's own: a document character that happens to
    // be one becomes U+FFFD in HTML.
    if (html_ && c == '\xEE' && i + 2 < utf8.size() && utf8[i + 1] == '\x80' &&
        static_cast<unsigned char>(utf8[i + 2]) < 0x90) {
      pending_ += "\xEF\xBF\xBD";
      i += 2;
      continue;
    }
    pending_.push_back(c);
  }
  // A paragraph may be one run of millions of letters: it goes in as
  // several insertText calls rather than be held whole.
  if (pending_.size() >= kMaxPendingText) FlushText();
}

void RevengeSink::Tab() {
  FlushText();
  if (html_) {
    // The k-th tab of a line goes to the k-th stop of the paragraph: a tab
    // whose tab-size is the stop's position ends there, as long as the text
    // before it has not passed the stop. Tabs beyond the stops keep the
    // browser's own.
    if (tabsInLine_ < paragraph_.tabs.size()) {
      char position[32];
      std::snprintf(position, sizeof position, "%.4fin",
                    paragraph_.tabs[tabsInLine_].position / kTwipsPerInch);
      out_.insertText((std::string(kMarkTabTo) + position + kMarkTabEnd).c_str());
    } else {
      out_.insertText(kMarkTab);
    }
    ++tabsInLine_;
  } else {
    out_.insertTab();
  }
  lineStart_ = false;
  afterSpace_ = false;
}

void RevengeSink::LineBreak() {
  FlushText();
  out_.insertLineBreak();
  tabsInLine_ = 0;
  lineStart_ = true;
  afterSpace_ = false;
}

// A page break ends the paragraph and starts the next one on a new page,
// with the same paragraph and character format.
void RevengeSink::PageBreak() {
  FlushText();
  bool hadSpan = spanOpen_;
  if (spanOpen_) out_.closeSpan();
  out_.closeParagraph();
  breakBefore_ = true;
  OpenParagraph(paragraph_);
  if (hadSpan) out_.openSpan(span_);
  if (html_) {
    out_.insertText(kMarkPageBreak);
    empty_ = false;
  }
}

void RevengeSink::Field(FieldKind kind) {
  FlushText();
  lineStart_ = false;
  afterSpace_ = false;
  if (html_) {
    out_.insertText(kind == FieldKind::kPageNumber ? kMarkPageNumber
                    : kind == FieldKind::kTime     ? kMarkTime
                                                   : kMarkDate);
    return;
  }
  RVNGPropertyList f;
  switch (kind) {
    case FieldKind::kPageNumber:
      f.insert("librevenge:field-type", "text:page-number");
      f.insert("style:num-format", "1");
      break;
    case FieldKind::kTime:
      f.insert("librevenge:field-type", "text:time");
      break;
    case FieldKind::kDate:
      f.insert("librevenge:field-type", "text:date");
      break;
  }
  out_.insertField(f);
}

void RevengeSink::CloseSpan() {
  FlushText();
  out_.closeSpan();
  spanOpen_ = false;
}

void RevengeSink::CloseParagraph() {
  FlushText();
  // An empty paragraph is an empty line; in HTML an empty <p> has no height.
  if (html_ && empty_) out_.insertSpace();
  out_.closeParagraph();
}

void RevengeSink::EndDocument(uint64_t) {
  if (sectionOpen_) out_.closeSection();
  sectionOpen_ = false;
  if (documentOpen_) {
    out_.closePageSpan();
    out_.endDocument();
  }
  documentOpen_ = false;
}

std::string FinishHtml(const std::string& generated) {
  // The generator ends every span with a line break, which a browser shows
  // as a space between two spans ("bold ,"): spans are joined again.
  static constexpr std::string_view kSpanGap = "</span>\n<span";
  std::string out;
  out.reserve(generated.size());
  for (size_t i = 0; i < generated.size();) {
    bool replaced = false;
    if (generated.compare(i, kSpanGap.size(), kSpanGap) == 0) {
      out += "</span><span";
      i += kSpanGap.size();
      continue;
    }
    if (generated.compare(i, 3, kMarkTabTo) == 0) {
      size_t end = generated.find(kMarkTabEnd, i + 3);
      if (end != std::string::npos) {
        out += "<span class=\"tab\" style=\"white-space:pre;tab-size:";
        out.append(generated, i + 3, end - i - 3);
        out += "\">\t</span>";
        i = end + 3;
        continue;
      }
    }
    if (generated[i] == '\xEE') {
      for (const Replacement& r : kHtmlMarkup) {
        if (generated.compare(i, 3, r.marker) == 0) {
          out += r.html;
          i += 3;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(generated[i++]);
  }
  return out;
}

}  // namespace jwhost
