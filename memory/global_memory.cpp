/*
 * Maps block handles onto the Windows global heap or, elsewhere, the C heap, where locking just
 * returns the handle and unlocking does nothing.
 */
#include "memory/global_memory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace jw {

#if defined(JW_MEMORY_TEST_HOOKS)
// Test builds only; the shipped library has no state outside its records.
static int failCountdown = 0;
void MemFailNextAllocations(int count) { failCountdown = count; }
#endif

MemHandle MemAlloc(std::size_t size) {
#if defined(JW_MEMORY_TEST_HOOKS)
  // After a count of 2, two calls return null and the third reaches the heap.
  if (failCountdown > 0) {
    --failCountdown;
    return nullptr;
  }
#endif
#if defined(_WIN32)
  return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
#else
  // A size of 0 may give null here even when memory is plentiful.
  return std::calloc(1, size);
#endif
}

void* MemLock(MemHandle handle) {
#if defined(_WIN32)
  return GlobalLock(handle);
#else
  return handle;
#endif
}

void MemUnlock(MemHandle handle) {
#if defined(_WIN32)
  GlobalUnlock(handle);
#else
  (void)handle;
#endif
}

void MemFree(MemHandle handle) {
#if defined(_WIN32)
  GlobalFree(handle);
#else
  // A null handle is a no-op here.
  std::free(handle);
#endif
}

}  // namespace jw
