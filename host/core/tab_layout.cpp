// Tabs and lines as printed (tab_layout.h).
#include "core/tab_layout.h"

#include <algorithm>
#include <cmath>

#include "core/font_metrics.h"

namespace jwhost {

namespace {

// Points per twip: 720 twips come to 36 points.
constexpr double kTwip = 1.0 / 20.0;
// Positions closer than this are the same: a stop at the pen is passed over.
constexpr double kEpsilon = 0.01;

class ApproximateMetrics : public TextMetrics {
 public:
  double Width(std::string_view utf8, const FontFace& face, double size, bool, bool) override {
    size_t chars = 0;
    // UTF-8 continuation bytes have the top bits 10 and are not counted, so the two bytes of an
    // accented letter such as C3 A9 make one character.
    for (char c : utf8) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return static_cast<double>(chars) * size * (face.Fixed() ? 0.6 : 0.5);
  }
};

}  // namespace

std::unique_ptr<TextMetrics> MakeApproximateMetrics() {
  return std::make_unique<ApproximateMetrics>();
}

namespace {
MetricsFactory& Registered() {
  // Held inside the function so that a provider built during static initialization can set it
  // whatever the order of the source files. The last one registered wins.
  static MetricsFactory factory = nullptr;
  return factory;
}
}  // namespace

MetricsProvider::MetricsProvider(MetricsFactory factory) noexcept { Registered() = factory; }

std::unique_ptr<TextMetrics> MakeTextMetrics() {
  if (MetricsFactory f = Registered()) return f();
  return MakeFontTableMetrics();
}

TabStop PrintedStop(const TabStop& stop, int64_t lineEndTwips) {
  TabStop t = stop;
  if (t.kind != kTabLeft && t.position > lineEndTwips) {
    // A centre stop at 9000 with the line ending at 8640 moves to 8640. A negative line end gives
    // 0, and the comparison is made in 64 bits before narrowing.
    t.position = static_cast<int32_t>(std::max<int64_t>(0, lineEndTwips));
  }
  return t;
}

void TabRuler::Reset(const ParagraphFormat& format, uint32_t intervalTwips, double lineEnd) {
  stops_.clear();
  for (const TabStop& t : format.tabs) {
    double position = t.position * kTwip;
    if (t.kind != kTabLeft) position = std::min(position, lineEnd);
    stops_.push_back({position, t.kind, t.leader});
  }
  // Stops moved to the line's end can share one position; a stable sort keeps them in the
  // paragraph's order, so Next() picks the first listed.
  std::stable_sort(stops_.begin(), stops_.end(),
                   [](const PlacedTab& a, const PlacedTab& b) { return a.position < b.position; });
  interval_ = intervalTwips * kTwip;
}

PlacedTab TabRuler::Next(double x) const {
  for (const PlacedTab& s : stops_) {
    if (s.position > x + kEpsilon) return s;
  }
  if (interval_ <= 0) return {x, kTabLeft, kLeaderNone};
  double last = stops_.empty() ? 0 : stops_.back().position;
  double from = std::max(last, x);
  // Multiples count from the margin, not from the last stop: with interval 36, last stop 50 and x
  // 60 the result is 72. Adding the epsilon passes over a default stop at the pen, so x 71.995
  // gives 108.
  double k = std::floor((from + kEpsilon) / interval_) + 1;
  return {k * interval_, kTabLeft, kLeaderNone};
}

std::vector<PlacedTab> TabRuler::StopsUpTo(double end) const {
  std::vector<PlacedTab> out = stops_;
  if (interval_ > 0) {
    double last = stops_.empty() ? 0 : stops_.back().position;
    // Goes one interval beyond the end, so a tab close to it still finds a stop: end 468 and
    // interval 36 give stops up to 504.
    for (double p = (std::floor((last + kEpsilon) / interval_) + 1) * interval_;
         p <= end + interval_; p += interval_) {
      out.push_back({p, kTabLeft, kLeaderNone});
    }
  }
  return out;
}

double TabRuler::Start(const PlacedTab& stop, double x, double width, double beforePoint) {
  double start = stop.position;
  switch (stop.kind) {
    case kTabRight:
      start -= width;
      break;
    case kTabCenter:
      start -= width / 2;
      break;
    case kTabDecimal:
      start -= beforePoint;
      break;
    default:
      break;
  }
  return std::max(start, x);
}

void LineModel::StartParagraph(const ParagraphFormat& format, double textWidth) {
  left_ = format.leftIndent * kTwip;
  // Keeps a line at least 36 points wide even when the indents meet or cross.
  end_ = std::max(left_ + 36, textWidth - format.rightIndent * kTwip);
  x_ = format.firstIndent * kTwip;
  empty_ = true;
  afterSpace_ = false;
}

void LineModel::NewLine() {
  x_ = left_;
  empty_ = true;
  afterSpace_ = false;
}

void LineModel::Add(std::string_view utf8, double spaceWidth,
                    const std::vector<double>& wordWidths) {
  // Words and the spaces between them, in order: wordWidths has one entry
  // per stretch of characters between spaces. A line wraps at a space only.
  size_t word = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    if (utf8[i] == ' ') {
      x_ += spaceWidth;
      afterSpace_ = true;
      ++i;
      continue;
    }
    size_t j = utf8.find(' ', i);
    if (j == std::string_view::npos) j = utf8.size();
    double w = word < wordWidths.size() ? wordWidths[word] : 0;
    ++word;
    // A word continued from an earlier Add() has no space before it and stays on its line. With
    // the end at 468, a 10-point word at 460 wraps.
    if (!empty_ && afterSpace_ && x_ + w > end_ + kEpsilon) NewLine();
    x_ += w;
    empty_ = false;
    afterSpace_ = false;
    i = j;
  }
}

}  // namespace jwhost
