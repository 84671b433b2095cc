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
// The shapes of a release build: a fault inside an inlined member function,
// inside a lambda run through std::function, inside an inlined destructor;
// a call through a null function pointer (what a pure virtual call is in
// g++ code); an illegal instruction as a function's first byte.
constexpr wchar_t kInlinedFunction[] = L"inlined";
constexpr wchar_t kLambda[] = L"lambda";
constexpr wchar_t kDestructor[] = L"destructor";
constexpr wchar_t kNullCall[] = L"null-call";
constexpr wchar_t kFirstByte[] = L"first-byte";

// The functions those crashes happen in, as the demangler names them, and
// the system routine the third one calls with a bad pointer.
constexpr char kNullWriteFunction[] = "inventory::WorkerPool::Run()";
constexpr char kRecursionFunction[] = "inventory::DescendForever(int)";
constexpr char kSystemCallerFunction[] = "inventory::MeasureLabel(char const*)";
constexpr char kSystemDll[] = "msvcrt.dll";
constexpr char kSystemRoutine[] = "strlen";
// The function every crash kind is started from.
constexpr char kDispatchFunction[] = "inventory::Provoke(wchar_t const*)";

// The functions those crashes happen in or are called from.
constexpr char kInlinedFunctionName[] = "inventory::Ledger::Record(int)";
constexpr char kInlinedCaller[] = "inventory::Tally(int)";
constexpr char kDestructorName[] = "inventory::Receipt::~Receipt()";
constexpr char kNullCallCaller[] = "inventory::Notify(int)";
constexpr char kFirstByteFunction[] = "inventory::Unfinished()";
constexpr char kFirstByteCaller[] = "inventory::Finish(int)";

// Report keys.
constexpr char kCrashThread[] = "crash_thread";  // id of the thread that faults
constexpr char kFaultLine[] = "fault_line";      // source line of the faulting statement
constexpr char kCallLine[] = "call_line";        // line of the call one frame further out

}  // namespace symbol_host
