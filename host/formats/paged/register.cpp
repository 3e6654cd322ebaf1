// The module of the paged formats, PDF and page images: its entry point
// hands their writers to the table of formats (core/format_registry.h).
#include "core/format_registry.h"
#include "formats/paged/pdf_writer.h"

namespace {

constexpr jwhost::ModuleWriter kWriters[] = {
    {"pdf", &jwhost::MakePdfWriter, nullptr, &jwhost::PreparePagedProcesses},
    {"png", &jwhost::MakePngWriter, nullptr, &jwhost::PreparePagedProcesses},
};
constexpr jwhost::ModuleTable kTable{jwhost::kModuleInterface, kWriters};

}  // namespace

extern "C" JWHOST_MODULE_EXPORT const jwhost::ModuleTable* JWHOST_MODULE_ENTRY_PAGED() {
  return &kTable;
}
