/* example_host DMPDIR [--crash]
 *
 * The lines a host needs: include the header, initialise once early, tear
 * down before the end; and what every dump should tell besides the stack:
 * who ran it, which build, which document was open, and the host's log.
 * With --crash it dereferences a null pointer, and the module writes
 * DMPDIR\4711_1.0.0_<time>.dmp with those annotations and the log's path;
 * the process then ends with the exception code (0xC0000005). */
#include <crash_module.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

/* The host's own log, in its temporary folder; 0 when it cannot be written. */
static int WriteLog(wchar_t* path, DWORD units) {
  static const wchar_t kName[] = L"example_host.log";
  DWORD length = GetTempPathW(units, path);
  if (length == 0 || length + wcslen(kName) >= units) return 0;
  wcscat(path, kName);
  FILE* log = _wfopen(path, L"w");
  if (log == NULL) return 0;
  fputs("example_host: started\n", log);
  fclose(log);
  return 1;
}

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == NULL || argc < 2) {
    fputs("usage: example_host DMPDIR [--crash]\n", stderr);
    return 2;
  }

  /* Annotations may come before InitCrashModule, from any thread, at any
   * time; a key is 1 to 63 letters, digits, '_', '-' or '.', a value at
   * most 1023 units. -1 says a rule was broken (nothing changed). */
  SetCrashAnnotation(L"user", L"ada@example.org");
  SetCrashAnnotation(L"build", L"1.0.0+3f2c1a");

  /* No bug reporter here (null); a real host names its reporter's path and
   * the extra arguments it wants. */
  int result = InitCrashModule(4711, L"1.0.0", NULL, NULL, argv[1]);
  printf("InitCrashModule: %d\n", result);
  if (result != 0) {
    /* GetLastError() and the debugger output say which rule was broken. */
    return 1;
  }

  wchar_t log[MAX_PATH];
  if (WriteLog(log, MAX_PATH)) AddCrashAttachment(log); /* sent with the dump */

  /* Set again as the host's state changes; null removes a key. */
  SetCrashAnnotation(L"document", L"C:\\docs\\plan.txt");

  if (argc > 2 && wcscmp(argv[2], L"--crash") == 0) {
    volatile int* volatile nowhere = NULL;
    *nowhere = 1;
  }

  SetCrashAnnotation(L"document", NULL);
  UnInitCrashModule();
  return 0;
}
