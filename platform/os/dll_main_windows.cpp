// The entry point of Orvane.dll. Loading the library creates nothing: the
// host exists only from the first GetOrvaneSingleton call.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // The library keeps no per-thread state (the debug server's socket
    // reader, its only thread, needs none).
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
