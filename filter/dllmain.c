/* The library entry point that the Windows loader calls on process and thread
 * attach and detach. The filter keeps no global state, so there is nothing to
 * set up or tear down: every reason succeeds. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
