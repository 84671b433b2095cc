/* example_host_loading DMPDIR
 *
 * A host that loads crash_module.dll at run time by name, so that it still
 * starts when the DLL is missing. The header gives the functions' types;
 * the exports are InitCrashModule (ordinal 1), UnInitCrashModule (2),
 * SetCrashAnnotation (3) and AddCrashAttachment (4). */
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
  SetCrashAnnotationFn annotate =
      (SetCrashAnnotationFn)(void*)GetProcAddress(module, "SetCrashAnnotation");
  AddCrashAttachmentFn attach =
      (AddCrashAttachmentFn)(void*)GetProcAddress(module, "AddCrashAttachment");
  if (init == NULL || uninit == NULL || annotate == NULL || attach == NULL) {
    fputs("crash_module.dll lacks its exports\n", stderr);
    FreeLibrary(module);
    return 1;
  }

  annotate(L"build", L"1.0.0+3f2c1a");
  int result = init(4711, L"1.0.0", NULL, NULL, argv[1]);
  printf("InitCrashModule: %d\n", result);
  /* A file the bug reporter sends with a dump; it need not exist yet. */
  if (result == 0) attach(L"C:\\ProgramData\\example\\example.log");

  /* ... the application ... */

  /* Tear down before unloading: the module's filter lives in the DLL. */
  if (result == 0) uninit();
  FreeLibrary(module);
  return result == 0 ? 0 : 1;
}
