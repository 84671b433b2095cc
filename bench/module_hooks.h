// Redirects import slots of crash_module.dll, and of nothing else, to
// counting and time-stamping stand-ins in the benchmark host:
// - the heap allocators the DLL imports (malloc, calloc, realloc, _strdup,
//   and the Win32 heap functions if it imported any). The DLL links its C++
//   runtime statically, so operator new reaches malloc through these slots:
//   what is counted is exactly what the module's own code (with the runtime
//   linked into it) allocates, never what dbghelp or the system allocate;
// - GetProcAddress, so that the module binds MiniDumpWriteDump to a
//   stand-in that stamps the dump call's start and end and then calls the
//   real one;
// - CloseHandle, CreateProcessW, SetEvent and WaitForMultipleObjects, to
//   stamp the file's close, the reporter's creation, and the out-of-process
//   request and answer;
// - the library loads, pipe, account, thread and wait calls, to time where
//   set-up and teardown go (see Inside in bench_record.h).
// Nothing is stamped or counted until Arm.
#pragma once

#include <windows.h>

#include "bench_record.h"

namespace bench {

// Returns the number of slots redirected (also stored in the record).
int HookModuleImports(HMODULE module, BenchRecord* record);

// Counting (and, for the crash, stamping) on or off.
void SetCounting(bool on);
// Which set-up phase the timed calls add to (kPhaseSetUp, kPhaseTearDown,
// or kNoPhase).
void SetPhase(int phase);
void ArmCrashPath();

}  // namespace bench
