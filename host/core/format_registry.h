// How a format joins the table of formats (jwhost/formats.h): the module
// that implements it defines its row and registers it with a FormatRow at
// namespace scope, with the rank that places it in the table:
//
//   const Format kOdt{"odt", ...};
//   const FormatRow kOdtRow(kOdt, 30);
//
// Rows register while the library is initialised, before any function of
// the table is called; the table lists them by rank.
#ifndef JWHOST_CORE_FORMAT_REGISTRY_H
#define JWHOST_CORE_FORMAT_REGISTRY_H

#include <memory>

#include "jwhost/formats.h"

namespace jwhost {

// How a batch runs the documents of a format. The paged formats' writers
// of one process take turns (Cairo 1.16 cannot lay out with fonts in
// several threads at once), so a batch converts several of their documents
// at once in processes of their own, forked from the batch's thread after
// `prepare` (if any) has run in it. Kept out of the installed Format row:
// it is the run layer's business, not a host's.
struct BatchRule {
  bool oneWriterAtATime = false;
  void (*prepare)() = nullptr;
};

class FormatRow {
 public:
  // `format` outlives the process (a namespace-scope constant).
  FormatRow(const Format& format, int rank, BatchRule rule = {}) noexcept;
};

// The batch rule a row of Formats() registered with (found by its name).
BatchRule BatchRuleOf(const Format& format);

// The factory of a writer that takes its output target alone.
template <class W>
std::unique_ptr<ModelSink> MakeWriterOf(OutputTarget& out, const ConvertOptions&) {
  return std::make_unique<W>(out);
}

}  // namespace jwhost

#endif  // JWHOST_CORE_FORMAT_REGISTRY_H
