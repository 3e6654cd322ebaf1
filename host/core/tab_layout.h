// Tabs and lines as printed: which stop a tab goes to and where the text
// after it starts, and where a line of text wraps. One routine for every
// writer that places text: the paged writers give its stops to their layout
// engine and draw leaders by the stops it chooses; HTML places each tab's
// text at the position it computes, from the widths of a TextMetrics (the
// fonts' own metrics where the host has them).
//
// Units: points from the left margin.
#ifndef JWHOST_TAB_LAYOUT_H
#define JWHOST_TAB_LAYOUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/font_table.h"
#include "jwhost/model.h"

namespace jwhost {

// The widths of text in a font, points. Implementations: the core's table
// of the font table's faces (font_metrics.h), the default of every host; the
// paged module's, through Pango (the faces it draws, as fontconfig finds
// them), with which its tests check the table; an approximation.
class TextMetrics {
 public:
  virtual ~TextMetrics() = default;
  virtual double Width(std::string_view utf8, const FontFace& face, double size, bool bold,
                       bool italic) = 0;
};

// Widths of a fixed share of the size per character (half an em; three
// fifths in fixed-pitch faces): for tests whose positions should not depend
// on any face.
std::unique_ptr<TextMetrics> MakeApproximateMetrics();

// The metrics writers measure with: a module may register a factory at
// namespace scope (`const MetricsProvider kProvider(&Make);`), before any
// writer is made; without one (the hosts as built), the core's table, so
// that HTML is the same whichever host writes it and whatever fonts the
// machine has.
using MetricsFactory = std::unique_ptr<TextMetrics> (*)();
class MetricsProvider {
 public:
  explicit MetricsProvider(MetricsFactory factory) noexcept;
};
std::unique_ptr<TextMetrics> MakeTextMetrics();

// A stop as every format writes it: a right, centre or decimal stop past the
// line's end (twips from the margin) at the line's end.
TabStop PrintedStop(const TabStop& stop, int64_t lineEndTwips);

struct PlacedTab {
  double position = 0;  // of the stop
  int32_t kind = kTabLeft;
  int32_t leader = kLeaderNone;
};

// The stops of a paragraph: its own, sorted, then the document's default
// interval past the last of them (from the margin), as editors continue
// them.
class TabRuler {
 public:
  // `lineEnd`: where the paragraph's lines end (points from the margin). A
  // right, centre or decimal stop past it is taken there, so that its text
  // stays in the column; a left stop past it sends its tab to the next line.
  void Reset(const ParagraphFormat& format, uint32_t intervalTwips, double lineEnd = 1e9);
  // The stop that a tab starting at `x` goes to: the first past it (a stop
  // at `x` itself is passed over). With no default interval and no stop
  // left, a left stop at `x`.
  PlacedTab Next(double x) const;
  // The stops up to `end`, the default ones included: what a layout engine
  // is given.
  std::vector<PlacedTab> StopsUpTo(double end) const;
  // Where text of `width` after a tab at `x` starts, the tab going to
  // `stop`: at the stop, before it (right), centred on it, or with its
  // decimal point on it (`beforePoint`: the width up to the point's
  // middle; the whole width when it has none). Text that does not fit before the stop
  // starts where the tab does: nothing is drawn over the text before it.
  static double Start(const PlacedTab& stop, double x, double width, double beforePoint);

 private:
  std::vector<PlacedTab> stops_;
  double interval_ = 36;
};

// A line of text as it is filled: the pen's position, with lines that wrap
// at spaces when a word passes the line's end (a word longer than a line
// stays whole on a line of its own).
class LineModel {
 public:
  // A paragraph's first line, from its first-line indent; `textWidth` is the
  // width between the margins.
  void StartParagraph(const ParagraphFormat& format, double textWidth);
  // A line break (or a new line after a wrap): at the left indent.
  void NewLine();
  // Text in one font, the pen moved past it, wrapping where it must.
  void Add(std::string_view utf8, double spaceWidth, const std::vector<double>& wordWidths);
  double x() const { return x_; }
  // After a tab: the pen at `x`, and a line may wrap before what follows.
  void set_x(double x) {
    x_ = x;
    empty_ = false;
    afterSpace_ = true;
  }
  double left() const { return left_; }
  double end() const { return end_; }
  bool empty() const { return empty_; }

 private:
  double left_ = 0;
  double end_ = 468;
  double x_ = 0;
  bool empty_ = true;        // nothing on the line yet
  bool afterSpace_ = false;  // the last character was a space (or a tab)
};

}  // namespace jwhost

#endif  // JWHOST_TAB_LAYOUT_H
