/* jwinfo: loads the filter library as a host does, fills an entry table and
 * prints every information item.
 *
 *   jwinfo [LIBRARY]
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "jwfilter.h"

#ifndef JW_DEFAULT_LIBRARY
#define JW_DEFAULT_LIBRARY "libjwfilter.so.1"
#endif

/* The low byte comes first, so bytes 0x34 0x12 give 0x1234. It reads two bytes, so in the 16-byte
   buffer of main the offset may be 14 at most. */
static unsigned Word(const unsigned char* b, int at) { return b[at] | (unsigned)b[at + 1] << 8; }

/* Each byte above the first is widened before its shift. Without the cast a top byte of 0x80 or
   more would be shifted into the sign bit of an int. */
static unsigned long Dword(const unsigned char* b) {
  return b[0] | (unsigned long)b[1] << 8 | (unsigned long)b[2] << 16 | (unsigned long)b[3] << 24;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : JW_DEFAULT_LIBRARY;
  /* RTLD_NOW resolves the symbols at load time, so an unresolved function is reported here and not
     at its first call. */
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "jwinfo: cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  typedef void*(JW_CALL * GetRtnsFn)(void**, uint32_t);
  /* dlsym returns an object pointer, which ISO C does not convert to a function pointer, so the
     address is stored through a void** view of this variable. */
  GetRtnsFn getRtns;
  *(void**)&getRtns = dlsym(lib, "VwGetRtns");
  if (getRtns == NULL) {
    fprintf(stderr, "jwinfo: %s has no VwGetRtns\n", path);
    return 1;
  }
  void* table[kEntryTableSlots];
  memset(table, 0, sizeof table);
  getRtns(table, 22);
  typedef uint32_t(JW_CALL * GetInfoFn)(void*, uint32_t);
  /* Routine numbers count from 1 and table slots from 0, hence the minus one in the lookup. */
  GetInfoFn getInfo;
  *(void**)&getInfo = table[kRtnGetInfo - 1];

  printf("library: %s\n", path);
  static const char* const names[] = {"",
                                      "save area size",
                                      "output slots offset",
                                      "item 3",
                                      "item 4",
                                      "item 5",
                                      "format count",
                                      "format ids",
                                      "build date",
                                      "build time",
                                      "item 10",
                                      "item 11",
                                      "item 12",
                                      "item 13"};
  /* The empty first name lets the item number index the names directly; a higher bound needs
     another name. */
  for (uint32_t item = 1; item <= 13; ++item) {
    unsigned char buffer[16];
    /* Cleared for every item, so that a short answer is not followed by bytes of the item before. */
    memset(buffer, 0, sizeof buffer);
    /* An item without an answer is printed as such and does not change the exit status. */
    if (getInfo(buffer, item) != 1) {
      printf("item %2u (%s): not answered\n", item, names[item]);
      continue;
    }
    printf("item %2u (%s): ", item, names[item]);
    switch (item) {
      case kInfoFormatIds:
        printf("%u %u %u\n", Word(buffer, 0), Word(buffer, 2), Word(buffer, 4));
        break;
      case kInfoBuildDate:
      case kInfoBuildTime:
        printf("\"%s\"\n", (const char*)buffer);
        break;
      case kInfoItem12:
        printf("0x%08lX\n", Dword(buffer));
        break;
      case kInfoItem13:
        printf("%lu\n", Dword(buffer));
        break;
      default:
        printf("%u\n", Word(buffer, 0));
        break;
    }
  }
  dlclose(lib);
  return 0;
}
