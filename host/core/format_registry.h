// The format modules behind the table of formats (jwhost/formats.h). Every
// row lives in the core (host/core/formats.cpp), with its name, extensions
// and description, so that the table can be listed without loading
// anything; the rows of ODT and DOCX, PDF and PNG, and raw name the module
// that writes them. A module is a shared object of its own
// (LIBDIR/jwfilter/jwhost-NAME.so) that is opened with dlopen the first
// time one of its formats is used; its one exported function, looked up by
// name, hands over its writers:
//
//   extern "C" JWHOST_MODULE_EXPORT const jwhost::ModuleTable* jwhost_module_package() {
//     static constexpr jwhost::ModuleWriter kWriters[] = {{"odt", &MakeOdt}, ...};
//     static constexpr jwhost::ModuleTable kTable{jwhost::kModuleInterface, kWriters};
//     return &kTable;
//   }
//
// Modules are looked for beside libjwhost.so (a build tree), else in the
// jwfilter/ folder beside it (where they are installed), else in
// LIBDIR/jwfilter; JWHOST_MODULE_DIR, when set, names the one folder to
// look in instead.
#ifndef JWHOST_CORE_FORMAT_REGISTRY_H
#define JWHOST_CORE_FORMAT_REGISTRY_H

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "jwhost/formats.h"

namespace librevenge {
class RVNGInputStream;
class RVNGTextInterface;
}  // namespace librevenge

#define JWHOST_MODULE_EXPORT __attribute__((visibility("default")))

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

// The batch rule of a row of Formats() (found by its name).
BatchRule BatchRuleOf(const Format& format);

// Loads the module of a row of Formats(), if it has one, before a batch
// starts threads or forks processes (which then need no loader of their
// own); a module that cannot be loaded is left to the documents to report.
void PreloadModuleOf(const Format& format);

// The factory of a writer that takes its output target alone.
template <class W>
std::unique_ptr<ModelSink> MakeWriterOf(OutputTarget& out, const ConvertOptions&) {
  return std::make_unique<W>(out);
}

// The modules, as the rows of the table name them.
enum class ModuleId : uint8_t { kNone, kPackage, kPaged, kRevenge };

// The name of a module's file, "jwhost-package.so".
std::string_view ModuleFile(ModuleId id);

// One format that a module writes: the row's name and its functions.
struct ModuleWriter {
  std::string_view format;
  std::unique_ptr<ModelSink> (*makeWriter)(OutputTarget& out, const ConvertOptions& options);
  void (*convert)(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                  const CharDecoder& decoder) = nullptr;
  void (*prepare)() = nullptr;  // run before a batch forks its processes
};

// librevenge's importer interface (jwhost/importer.h), which libjwhost
// hands on to the module of the librevenge bridge. The enums travel as int.
struct ImporterCalls {
  int (*isSupported)(librevenge::RVNGInputStream* input, int* family, int* version);
  int (*parse)(librevenge::RVNGInputStream* input, librevenge::RVNGTextInterface* document,
               const char* encoding, unsigned long long maxOutput);
};

// Changes whenever ModuleWriter, ImporterCalls or what a module may assume
// of the core does: a module of another build is refused.
constexpr uint32_t kModuleInterface = 1;

struct ModuleTable {
  uint32_t interface;
  std::span<const ModuleWriter> writers;
  const ImporterCalls* importer = nullptr;
};

// The module's table, loaded on first use (once per process, whatever the
// threads). Throws HostError (ErrorKind::kOutput) naming the module's file
// and dlerror()'s words when the module cannot be loaded.
const ModuleTable& LoadModule(ModuleId id);

// Whether this build can have the module: always where modules are loaded
// with dlopen (whether the file is there is found when it is loaded); where
// they are linked in (the browser's build), whether it was.
bool ModuleAvailable(ModuleId id);

// The entry points' names, looked up with dlsym.
#define JWHOST_MODULE_ENTRY_PACKAGE jwhost_module_package
#define JWHOST_MODULE_ENTRY_PAGED jwhost_module_paged
#define JWHOST_MODULE_ENTRY_REVENGE jwhost_module_revenge

}  // namespace jwhost

#endif  // JWHOST_CORE_FORMAT_REGISTRY_H
