// What the inspector's tests and symbol_host agree on: the host's own exit
// codes, its crash kinds and the keys of its report file (one "key=value"
// line each).
#pragma once

namespace symbol_host {

// Exit codes of the host itself; a crash ends it with the exception's code.
constexpr unsigned long kExitUsage = 0x60;
constexpr unsigned long kExitNoLibrary = 0x61;
constexpr unsigned long kExitInitFailed = 0x62;
constexpr unsigned long kExitSurvived = 0x63;  // the fault did not end the process
constexpr unsigned long kExitSetupFailed = 0x64;

// Crash kinds (--crash).
constexpr wchar_t kNullWriteOnWorker[] = L"null-write-worker";
constexpr wchar_t kRecursion[] = L"recursion";
constexpr wchar_t kInsideSystemDll[] = L"inside-system-dll";

// The functions those crashes happen in, as the demangler names them, and
// the system routine the third one calls with a bad pointer.
constexpr char kNullWriteFunction[] = "inventory::WorkerPool::Run()";
constexpr char kRecursionFunction[] = "inventory::DescendForever(int)";
constexpr char kSystemCallerFunction[] = "inventory::MeasureLabel(char const*)";
constexpr char kSystemDll[] = "msvcrt.dll";
constexpr char kSystemRoutine[] = "strlen";
// The function every crash kind is started from.
constexpr char kDispatchFunction[] = "inventory::Provoke(wchar_t const*)";

// Report keys.
constexpr char kCrashThread[] = "crash_thread";  // id of the thread that faults
constexpr char kFaultLine[] = "fault_line";      // source line of the faulting statement
constexpr char kCallLine[] = "call_line";        // line of the call one frame further out

}  // namespace symbol_host
