// The format modules, loaded the first time one of their formats is used
// (core/format_registry.h).
#include <string>

#include "core/format_registry.h"
#include "jwhost/error.h"

#ifdef __EMSCRIPTEN__
// The browser's build links the modules it has into the one program.
extern "C" {
const jwhost::ModuleTable* JWHOST_MODULE_ENTRY_PACKAGE() __attribute__((weak));
const jwhost::ModuleTable* JWHOST_MODULE_ENTRY_PAGED() __attribute__((weak));
const jwhost::ModuleTable* JWHOST_MODULE_ENTRY_REVENGE() __attribute__((weak));
}
#else
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#endif

#define JWHOST_STRINGIFY2(x) #x
#define JWHOST_STRINGIFY(x) JWHOST_STRINGIFY2(x)

namespace jwhost {

namespace {

using Entry = const ModuleTable* (*)();

struct Loaded {
  const ModuleTable* table = nullptr;
  std::string error;  // why it is not
};

#ifdef __EMSCRIPTEN__

Entry EntryOf(ModuleId id) {
  switch (id) {
    case ModuleId::kPackage:
      return &JWHOST_MODULE_ENTRY_PACKAGE;
    case ModuleId::kPaged:
      return &JWHOST_MODULE_ENTRY_PAGED;
    case ModuleId::kRevenge:
      return &JWHOST_MODULE_ENTRY_REVENGE;
    case ModuleId::kNone:
      break;
  }
  return nullptr;
}

Loaded Open(ModuleId id) {
  Entry entry = EntryOf(id);
  if (entry == nullptr) return {nullptr, "not part of this build"};
  const ModuleTable* table = entry();
  if (table == nullptr || table->interface != kModuleInterface) {
    return {nullptr, "made for another version of the host library"};
  }
  return {table, {}};
}

#else

const char* EntryName(ModuleId id) {
  switch (id) {
    case ModuleId::kPackage:
      return JWHOST_STRINGIFY(JWHOST_MODULE_ENTRY_PACKAGE);
    case ModuleId::kPaged:
      return JWHOST_STRINGIFY(JWHOST_MODULE_ENTRY_PAGED);
    case ModuleId::kRevenge:
      return JWHOST_STRINGIFY(JWHOST_MODULE_ENTRY_REVENGE);
    case ModuleId::kNone:
      break;
  }
  return "";
}

// JWHOST_MODULE_DIR when set; else beside this library (a build tree), or
// in its folder's jwfilter/ (where they are installed, whatever the prefix
// or staging root); else the folder they were built to be installed in.
std::string PathOf(ModuleId id) {
  const std::string file(ModuleFile(id));
  if (const char* dir = secure_getenv("JWHOST_MODULE_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/" + file;
  }
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LoadModule), &info) != 0 && info.dli_fname != nullptr) {
    std::string lib = info.dli_fname;
    size_t slash = lib.rfind('/');
    if (slash != std::string::npos) {
      lib.resize(slash + 1);
      for (const char* sub : {"", "jwfilter/"}) {
        std::string candidate = lib;
        candidate += sub;
        candidate += file;
        if (::access(candidate.c_str(), R_OK) == 0) return candidate;
      }
    }
  }
  return std::string(JW_MODULE_DIR) + "/" + file;
}

Loaded Open(ModuleId id) {
  const std::string path = PathOf(id);
  // Its symbols stay its own: nothing it defines takes the place of
  // another library's.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return {nullptr, why != nullptr ? why : path + ": cannot be opened"};
  }
  ::dlerror();
  void* symbol = ::dlsym(handle, EntryName(id));
  if (symbol == nullptr) {
    const char* why = ::dlerror();
    std::string error = why != nullptr ? why : path + ": no " + EntryName(id);
    ::dlclose(handle);
    return {nullptr, error};
  }
  const ModuleTable* table = reinterpret_cast<Entry>(symbol)();
  if (table == nullptr || table->interface != kModuleInterface) {
    ::dlclose(handle);
    return {nullptr, path + ": made for another version of the host library"};
  }
  // Never closed: its writers' code and constants are used until the end.
  return {table, {}};
}

#endif

const ModuleTable& Checked(ModuleId id, const Loaded& loaded) {
  if (loaded.table == nullptr) {
    throw HostError(
        ErrorKind::kOutput, "",
        "cannot load the format module " + std::string(ModuleFile(id)) + ": " + loaded.error);
  }
  return *loaded.table;
}

}  // namespace

std::string_view ModuleFile(ModuleId id) {
  switch (id) {
    case ModuleId::kPackage:
      return "jwhost-package.so";
    case ModuleId::kPaged:
      return "jwhost-paged.so";
    case ModuleId::kRevenge:
      return "jwhost-revenge.so";
    case ModuleId::kNone:
      break;
  }
  return "";
}

const ModuleTable& LoadModule(ModuleId id) {
  // One attempt per module and process, its result kept (the statics'
  // initialisation is safe from any number of threads).
  switch (id) {
    case ModuleId::kPackage: {
      static const Loaded loaded = Open(id);
      return Checked(id, loaded);
    }
    case ModuleId::kPaged: {
      static const Loaded loaded = Open(id);
      return Checked(id, loaded);
    }
    case ModuleId::kRevenge: {
      static const Loaded loaded = Open(id);
      return Checked(id, loaded);
    }
    case ModuleId::kNone:
      break;
  }
  return Checked(id, Loaded{nullptr, "no such module"});
}

bool ModuleAvailable(ModuleId id) {
#ifdef __EMSCRIPTEN__
  return EntryOf(id) != nullptr;
#else
  return id != ModuleId::kNone;
#endif
}

}  // namespace jwhost
