// Process attach and detach of the library. The locks of the interface are static objects, which
// the runtime makes before this runs and destroys after the detach.
#include "platform/win32/system.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // The messages are the string table of this module, not of the host program.
        kolvane::platform::SetResourceModule(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
