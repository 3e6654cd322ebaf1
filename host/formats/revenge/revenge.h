// The document model streamed to a librevenge text interface: the host's
// bridge for programs that speak librevenge, and the HTML made through
// librevenge's HTML generator (which holds the whole document in memory until
// it ends).
#ifndef JWHOST_REVENGE_H
#define JWHOST_REVENGE_H

#include <librevenge/librevenge.h>

#include <memory>
#include <string>

#include "jwhost/model.h"

namespace jwhost {

// Property names are those that librevenge's generators read (ODF's):
// fo:text-align, fo:margin-left/right/top/bottom, fo:text-indent,
// fo:line-height, style:tab-stops (style:type, style:position,
// style:leader-text, style:char) for paragraphs; fo:font-weight,
// fo:font-style, style:text-underline-type, style:text-line-through-type,
// style:text-position, style:font-name and fo:font-size for spans.
class RevengeSink : public ModelSink {
 public:
  // `htmlMarkers`: tabs, page breaks and fields are passed as private-use
  // marker characters that FinishHtml turns into visible markup (the HTML
  // generator has no form of its own for them).
  RevengeSink(librevenge::RVNGTextInterface& out, bool htmlMarkers);

  void StartDocument(const DocumentInfo& info) override;
  void StartSection() override;
  void OpenParagraph(const ParagraphFormat& format) override;
  void OpenSpan(const CharFormat& format, const std::string* fontName) override;
  void Text(std::string_view utf8) override;
  void Tab() override;
  void LineBreak() override;
  void PageBreak() override;
  void Field(FieldKind kind) override;
  void CloseSpan() override;
  void CloseParagraph() override;
  void EndDocument(uint64_t paragraphs) override;

  static librevenge::RVNGPropertyList ParagraphProperties(const ParagraphFormat& format);
  static librevenge::RVNGPropertyList SpanProperties(const CharFormat& format,
                                                     const std::string* fontName);

 private:
  void FlushText();
  librevenge::RVNGTextInterface& out_;
  bool html_;
  bool sectionOpen_ = false;
  bool documentOpen_ = false;
  bool breakBefore_ = false;  // the next paragraph starts a page
  ParagraphFormat paragraph_;
  librevenge::RVNGPropertyList span_;
  bool spanOpen_ = false;
  bool empty_ = true;      // the open paragraph has no content yet
  size_t tabsInLine_ = 0;  // tabs so far in the current line
  bool lineStart_ = true;  // spaces here would be dropped by the readers
  bool afterSpace_ = false;
  std::string pending_;  // text not yet inserted
};

// Replaces the marker characters of an HTML document made through a
// RevengeSink with visible markup.
std::string FinishHtml(const std::string& generated);

// The importer's functions that libjwhost's JWDocument hands its calls to
// (importer.cpp).
struct ImporterCalls;
extern const ImporterCalls kImporterCalls;

}  // namespace jwhost

#endif  // JWHOST_REVENGE_H
