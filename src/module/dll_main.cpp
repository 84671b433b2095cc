// Loading or unloading the library does nothing by itself: all work starts
// with InitCrashModule and ends with UnInitCrashModule.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
