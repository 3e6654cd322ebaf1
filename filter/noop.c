/* The routine that does nothing: one routine behind five exported names, in
 * three slots of the entry table and in every output slot the host has not
 * registered. It is written in C so that calls through pointers of any
 * routine type are plain C calls (the caller removes the arguments), which
 * also keeps Clang's function-type sanitizer, which checks only C++
 * functions, out of it. It returns 1 so that a host that registers no break
 * routine gets one paragraph per read call instead of reading without end. */
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define NOOP_CALL __cdecl
#else
#define NOOP_CALL
#endif

int32_t NOOP_CALL NoOpRoutine() { return 1; }

#if !defined(_WIN32)
/* On ELF and WebAssembly targets the five names are aliases of the one
 * routine; on Windows the module-definition file exports the aliases. The
 * names come from the export list (filter/exports.txt), through a header
 * that the build writes from it. */
#include "jwfilter_aliases.h"
#define NOOP_ALIAS(name) \
  __attribute__((visibility("default"), alias("NoOpRoutine"))) int32_t name();
JW_FOR_EACH_NOOP_ALIAS(NOOP_ALIAS)
#endif
