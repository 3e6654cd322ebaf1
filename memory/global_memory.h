// Fixed, zero-filled memory blocks that keep their own handle (internal).
//
// On Windows these are the global heap's GlobalAlloc/GlobalLock/
// GlobalUnlock/GlobalFree. Elsewhere a small layer gives the same guarantees
// for what the records need: zero-filled memory at one address for its
// lifetime, and a handle that the record keeps to free itself (the block's
// own address serves as the handle).
#pragma once

#include <cstddef>

namespace jw {

using MemHandle = void*;

MemHandle MemAlloc(std::size_t size);  // null when the memory cannot be had
void* MemLock(MemHandle handle);
void MemUnlock(MemHandle handle);
void MemFree(MemHandle handle);

#if defined(JW_MEMORY_TEST_HOOKS)
// Test builds only: makes the next `count` allocations fail.
void MemFailNextAllocations(int count);
#endif

}  // namespace jw
