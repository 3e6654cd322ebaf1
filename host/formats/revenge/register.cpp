// The row of librevenge's raw dump.
#include "core/format_registry.h"
#include "formats/revenge/raw_format.h"

namespace jwhost {

namespace {

constexpr std::string_view kRawExtensions[] = {"raw"};

const Format kRaw{"raw",
                  {},
                  kRawExtensions,
                  "text/plain; charset=utf-8",
                  "librevenge's raw dump of the document's librevenge calls",
                  false,
                  nullptr,
                  &WriteRawFormat};

const FormatRow kRawRow(kRaw, 100);

}  // namespace

}  // namespace jwhost
