// The document model: what the host makes of the filter's output calls,
// streamed to a ModelSink paragraph by paragraph. Values keep the units the
// filter reports (docs/readings.md): twips for indents, tab positions and
// paragraph spacing, 240ths of a line for line spacing, half points for
// character heights.
#ifndef JWHOST_MODEL_H
#define JWHOST_MODEL_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jwfilter.h"

namespace jwhost {

// Paragraph alignment and tab stop kinds, as reported (OutProperty
// kPropAlignment, TabStopRecord tabType).
enum Alignment : int32_t {
  kAlignLeft = JW_ALIGN_LEFT,
  kAlignCenter = JW_ALIGN_CENTER,
  kAlignRight = JW_ALIGN_RIGHT,
  kAlignJustify = JW_ALIGN_JUSTIFY,
};
enum TabKind : int32_t {
  kTabLeft = JW_TAB_LEFT,
  kTabCenter = JW_TAB_CENTER,
  kTabRight = JW_TAB_RIGHT,
  kTabDecimal = JW_TAB_DECIMAL,
};
enum TabLeader : int32_t {
  kLeaderNone = JW_LEADER_NONE,
  kLeaderDots = JW_LEADER_DOTS,  // '.'
  kLeaderLine = JW_LEADER_LINE,  // '_'
};

struct TabStop {
  int32_t kind = kTabLeft;
  int32_t leader = kLeaderNone;
  int32_t position = 0;  // twips
  bool operator==(const TabStop&) const = default;
};

struct ParagraphFormat {
  int32_t alignment = kAlignLeft;
  int32_t leftIndent = 0;     // twips
  int32_t rightIndent = 0;    // twips
  int32_t firstIndent = 0;    // twips, absolute (not relative to leftIndent)
  int32_t lineSpacing = 240;  // 240ths of a line
  int32_t spaceBefore = 0;    // twips
  int32_t spaceAfter = 0;     // twips
  std::vector<TabStop> tabs;
  bool operator==(const ParagraphFormat&) const = default;
};

// Character attribute bits of CharFormat::attributes (the host's own; the
// filter reports attribute numbers, JW_ATTR_*).
enum AttributeBit : uint8_t {
  kBold = 0x01,
  kItalic = 0x02,
  kUnderline = 0x04,
  kStrike = 0x08,
  kSuperscript = 0x10,
  kSubscript = 0x20,
};

struct CharFormat {
  uint32_t font = 0;
  int32_t height = 24;  // half points
  uint8_t attributes = 0;
  bool operator==(const CharFormat&) const = default;
};

struct FontEntry {
  uint32_t number = 0;
  uint32_t kind = 0;  // as reported: 0x1000 plus a byte of unknown meaning
  std::string name;   // UTF-8
};

enum class FieldKind { kPageNumber, kTime, kDate };

struct DocumentInfo {
  std::string source;  // the file name shown to the user
  std::string format;  // the format name that the open reports
  int version = -1;    // header byte 8
  // The default tab interval of the information block, twips (0: none).
  // Paged writers continue the reported stops at it.
  uint32_t tabInterval = 720;
  // Salvaged (--salvage): the size of the cut-off file, whose text is read
  // up to its end; -1 for a whole document.
  int64_t truncatedAt = -1;
};

// Receives the model in document order:
//   StartDocument, StartSection, Font*, then per paragraph
//   OpenParagraph, (OpenSpan content* CloseSpan)*, CloseParagraph,
// and EndDocument. Content is Text, Tab, LineBreak, PageBreak and Field; a
// span is opened before the first content of a paragraph and again whenever
// the character format changes. Text arrives in pieces of at most
// kMaxTextPiece characters.
class ModelSink {
 public:
  virtual ~ModelSink() = default;
  virtual void StartDocument(const DocumentInfo&) {}
  virtual void StartSection() {}
  virtual void Font(const FontEntry&) {}
  virtual void OpenParagraph(const ParagraphFormat&) {}
  // `fontName` is null when the font table has no entry for the font.
  virtual void OpenSpan(const CharFormat&, const std::string* /*fontName*/) {}
  virtual void Text(std::string_view /*utf8*/) {}
  virtual void Tab() {}
  virtual void LineBreak() {}
  virtual void PageBreak() {}
  virtual void Field(FieldKind) {}
  virtual void CloseSpan() {}
  virtual void CloseParagraph() {}
  virtual void EndDocument(uint64_t /*paragraphs*/) {}

  // Bytes the sink has produced so far, before any compression: the reader
  // ends the document once they pass the output limit, so that no format
  // can grow past it (markup of empty paragraphs included).
  virtual uint64_t Produced() const { return 0; }
};

constexpr size_t kMaxTextPiece = 1024;

// The special characters that OutSpecialChar reports.
enum SpecialChar : uint32_t {
  kSpecialTab = JW_SPECIAL_TAB,
  kSpecialLineBreak = JW_SPECIAL_LINE_BREAK,
  kSpecialPageBreak = JW_SPECIAL_PAGE_BREAK,
  kSpecialSoftHyphen = JW_SPECIAL_SOFT_HYPHEN,
  kSpecialNoBreakSpace = JW_SPECIAL_NO_BREAK_SPACE,
  kSpecialPageNumber = JW_SPECIAL_PAGE_NUMBER,
  kSpecialTime = JW_SPECIAL_TIME,
  kSpecialDate = JW_SPECIAL_DATE,
};

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_MODEL_H
