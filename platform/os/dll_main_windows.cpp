// The entry point of Orvane.dll. Loading the library creates nothing: the
// host exists only from the first GetOrvaneSingleton call.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // The library starts no threads and keeps no per-thread state.
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
