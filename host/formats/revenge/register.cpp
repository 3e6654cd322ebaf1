// The module of the librevenge bridge: its entry point hands the raw dump
// to the table of formats and the importer's functions to libjwhost's
// JWDocument (core/format_registry.h).
#include "core/format_registry.h"
#include "formats/revenge/raw_format.h"
#include "formats/revenge/revenge.h"

namespace {

constexpr jwhost::ModuleWriter kWriters[] = {
    {"raw", nullptr, &jwhost::WriteRawFormat},
};
const jwhost::ModuleTable kTable{jwhost::kModuleInterface, kWriters, &jwhost::kImporterCalls};

}  // namespace

extern "C" JWHOST_MODULE_EXPORT const jwhost::ModuleTable* JWHOST_MODULE_ENTRY_REVENGE() {
  return &kTable;
}
