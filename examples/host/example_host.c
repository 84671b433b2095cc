/* example_host DMPDIR [--crash]
 *
 * The three lines a host needs: include the header, initialise once early,
 * tear down before the end. With --crash it dereferences a null pointer, and
 * the module writes DMPDIR\4711_1.0.0_<time>.dmp; the process then ends with
 * the exception code (0xC0000005). */
#include <crash_module.h>

#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == NULL || argc < 2) {
    fputs("usage: example_host DMPDIR [--crash]\n", stderr);
    return 2;
  }

  /* No bug reporter here (null); a real host names its reporter's path and
   * the extra arguments it wants. */
  int result = InitCrashModule(4711, L"1.0.0", NULL, NULL, argv[1]);
  printf("InitCrashModule: %d\n", result);
  if (result != 0) return 1;

  if (argc > 2 && wcscmp(argv[2], L"--crash") == 0) {
    volatile int* volatile nowhere = NULL;
    *nowhere = 1;
  }

  UnInitCrashModule();
  return 0;
}
