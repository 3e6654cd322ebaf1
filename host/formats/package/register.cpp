// The module of the packaged XML formats, ODT and DOCX: its entry point
// hands their writers to the table of formats (core/format_registry.h).
#include "core/format_registry.h"
#include "formats/package/docx_writer.h"
#include "formats/package/odt_writer.h"

namespace {

constexpr jwhost::ModuleWriter kWriters[] = {
    {"odt", &jwhost::MakeWriterOf<jwhost::OdtWriter>},
    {"docx", &jwhost::MakeWriterOf<jwhost::DocxWriter>},
};
constexpr jwhost::ModuleTable kTable{jwhost::kModuleInterface, kWriters};

}  // namespace

extern "C" JWHOST_MODULE_EXPORT const jwhost::ModuleTable* JWHOST_MODULE_ENTRY_PACKAGE() {
  return &kTable;
}
