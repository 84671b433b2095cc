// What the benchmark runner, its hosts, the bare server and the reporter
// agree on: one record in a named shared section that each process writes
// its time stamps and counts into, and the programs' arguments.
//
// Every time is a QueryPerformanceCounter reading; they compare across the
// processes of one machine. Zero means "did not happen".
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "win/win.h"

namespace bench {

// Where set-up and teardown spend their time: the time inside the system
// calls of each kind, summed. The module's are measured through its
// redirected imports, the bare hosts' around their own calls.
enum Inside {
  kInsideLoadDbghelp,   // LoadLibraryW("dbghelp.dll")
  kInsideLoadRpcrt4,    // LoadLibraryW("rpcrt4.dll")
  kInsidePipeOpen,      // CreateFileW and WaitNamedPipeW on a pipe
  kInsideExchange,      // TransactNamedPipe, ReadFile, WriteFile, GetOverlappedResult
  kInsideAccounts,      // OpenProcess, OpenProcessToken, GetTokenInformation
  kInsideThreadStart,   // CreateThread
  kInsideWaits,         // WaitForSingleObject, WaitForMultipleObjects
  kInsideFreeLibrary,   // FreeLibrary
  kInsideCount
};
constexpr int kPhaseSetUp = 0;
constexpr int kPhaseTearDown = 1;
constexpr int kNoPhase = -1;

struct BenchRecord {
  // Which run wrote it: a late writer of an earlier run (a reporter that
  // started after its host ended) leaves the record alone.
  volatile LONG run_id;

  // The crash path.
  LONGLONG fault;             // the host, just before its faulting instruction
  LONGLONG dump_call_enter;   // MiniDumpWriteDump entered
  LONGLONG dump_call_return;  // MiniDumpWriteDump returned
  LONGLONG dump_closed;       // the dump file's handle closed
  LONGLONG reporter_created;  // CreateProcessW of the bug reporter returned
  LONGLONG request_signalled; // out-of-process: the host signalled its server
  LONGLONG done_seen;         // out-of-process: the host saw its dump done
  LONGLONG reporter_started;  // the reporter's own first reading

  // Heap allocations the module's code made while the host counted: at the
  // dump call, after it, at the end of the path, and during set-up.
  volatile LONG allocations;  // running count
  LONG allocations_at_dump_call;
  LONG allocations_at_dump_return;
  LONG allocations_at_end;
  LONG setup_allocations;
  LONG patched_imports;       // import slots of the module the host redirected

  // Set-up, and what it chose.
  LONGLONG setup_begin;
  LONGLONG setup_end;
  LONGLONG teardown_begin;
  LONGLONG teardown_end;
  LONG init_result;
  LONG out_of_process;        // 1: the module (or bare host) is served by a server
  // Messages the module wrote to the server's pipe: the request, and the
  // confirmation once it has accepted the reply (so two when registered).
  volatile LONG pipe_writes;
  LONGLONG inside[2][kInsideCount];  // by phase, then kind

  // The allocators whose import slots were redirected, space-separated.
  char counted_allocators[128];
};

constexpr wchar_t kRecordArgument[] = L"--record";
constexpr wchar_t kRunArgument[] = L"--run";

// Opens (or, for the runner, creates) the section named `name`; null on
// failure. The view lives as long as the process, `section` as its owner.
inline BenchRecord* MapRecord(const wchar_t* name, bool create, crash::UniqueHandle& section) {
  section.Reset(create ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            sizeof(BenchRecord), name)
                       : OpenFileMappingW(FILE_MAP_WRITE, FALSE, name));
  if (!section) return nullptr;
  void* view = MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, sizeof(BenchRecord));
  return static_cast<BenchRecord*>(view);
}

inline LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// The value after `flag` in argv, or null.
inline const wchar_t* ArgumentAfter(int argc, wchar_t** argv, const wchar_t* flag) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (wcscmp(argv[i], flag) == 0) return argv[i + 1];
  }
  return nullptr;
}

inline bool HasArgument(int argc, wchar_t** argv, const wchar_t* flag) {
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace bench
