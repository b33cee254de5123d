// The entry routine of Vexlink.dll. The bridge keeps no state, so there is nothing to set up on
// attach or to tear down on detach; the routine only reports success so that loading goes on.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
