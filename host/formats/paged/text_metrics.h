// The widths of text in the faces that the paged writers draw, measured by
// Pango as their layout measures them (text_metrics.cpp). The writers of
// the core measure with the core's table of the same faces
// (core/font_metrics.h), which the paged module's tests check against these.
#ifndef JWHOST_PAGED_TEXT_METRICS_H
#define JWHOST_PAGED_TEXT_METRICS_H

#include <memory>

#include "core/tab_layout.h"

namespace jwhost {

std::unique_ptr<TextMetrics> MakePangoMetrics();

}  // namespace jwhost

#endif  // JWHOST_PAGED_TEXT_METRICS_H
