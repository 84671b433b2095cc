/* example_host_loading DMPDIR
 *
 * A host that loads crash_module.dll at run time by name, so that it still
 * starts when the DLL is missing. The header gives the two functions' types;
 * the exports are InitCrashModule (ordinal 1) and UnInitCrashModule
 * (ordinal 2). */
#include <crash_module.h>

#include <stdio.h>
#include <windows.h>

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == NULL || argc < 2) {
    fputs("usage: example_host_loading DMPDIR\n", stderr);
    return 2;
  }

  HMODULE module = LoadLibraryW(L"crash_module.dll");
  if (module == NULL) {
    fputs("crash_module.dll not found: running without crash dumps\n", stderr);
    return 1;
  }
  InitCrashModuleFn init = (InitCrashModuleFn)(void*)GetProcAddress(module, "InitCrashModule");
  UnInitCrashModuleFn uninit =
      (UnInitCrashModuleFn)(void*)GetProcAddress(module, "UnInitCrashModule");
  if (init == NULL || uninit == NULL) {
    fputs("crash_module.dll lacks its exports\n", stderr);
    FreeLibrary(module);
    return 1;
  }

  int result = init(4711, L"1.0.0", NULL, NULL, argv[1]);
  printf("InitCrashModule: %d\n", result);

  /* ... the application ... */

  /* Tear down before unloading: the module's filter lives in the DLL. */
  if (result == 0) uninit();
  FreeLibrary(module);
  return result == 0 ? 0 : 1;
}
