// symbol_host: a host whose crashes happen in named functions, built three
// ways from this one source: with DWARF 4 debug information, with DWARF 5,
// and stripped of every symbol. The inspector's tests read its dumps to see
// what a developer gets from each kind of image.
//
//   --pid N --vid S --cmd S --para S --dmpdir S   the module's five values
//   --crash KIND    null-write-worker, recursion, inside-system-dll, inlined,
//                   lambda, destructor, null-call, first-byte
//   --report PATH   "key=value" lines (symbol_host_protocol.h)
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>

#include "append_whole.h"
#include "module_binding.h"
#include "symbol_host_protocol.h"

namespace {

using namespace symbol_host;

constexpr wchar_t kLibraryName[] = L"crash_module.dll";

wchar_t report_path[MAX_PATH] = {};

void ReportNumber(const char* key, unsigned long value) {
  AppendReportNumber(report_path, key, value, false);
}

struct Options {
  int pid = 0;
  std::wstring vid = L"1.0";
  std::wstring cmd;
  std::wstring para;
  std::wstring dmpdir;
  std::wstring crash;
};

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring name = argv[i];
    const wchar_t* value = argv[i + 1];
    if (name == L"--pid") {
      options.pid = static_cast<int>(std::wcstol(value, nullptr, 10));
    } else if (name == L"--vid") {
      options.vid = value;
    } else if (name == L"--cmd") {
      options.cmd = value;
    } else if (name == L"--para") {
      options.para = value;
    } else if (name == L"--dmpdir") {
      options.dmpdir = value;
    } else if (name == L"--crash") {
      options.crash = value;
    } else if (name == L"--report" && std::wcslen(value) < MAX_PATH) {
      std::wcscpy(report_path, value);
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !options.dmpdir.empty() && !options.crash.empty();
}

std::wstring ExeDirectory() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, length);
  return dir.substr(0, dir.find_last_of(L'\\'));
}

}  // namespace

// The functions a developer would look for in the stack: outside the
// anonymous namespace and never inlined, so that each keeps its own name,
// frame and lines in every build; and the ones a release build inlines.
namespace inventory {

#if defined(SYMBOL_HOST_MOVED)
// Code ahead of every function below, so that another build of the same
// source has all of them at other addresses.
__attribute__((used, noinline)) void MovedAhead() { __asm__ volatile(".skip 4096, 0x90"); }
#endif

volatile int* volatile null_slot = nullptr;
// Written after a call, so that the call stays a call with a return
// address, not a jump that leaves the frame.
volatile int finished = 0;

struct Ledger {
  int entries = 0;
  __attribute__((always_inline)) void Record(int value) { *null_slot = value + entries; }
};

__attribute__((noinline)) void Tally(int value) {
  Ledger ledger;
  ledger.Record(value);
  finished = 1;
}

// A call inside an inlined function: the caller's frame is this, inlined
// into Provoke.
__attribute__((always_inline)) inline void StartTally(int value) {
  Tally(value);
  finished = 2;
}

__attribute__((noinline)) void Dispatch(const std::function<void(int)>& task, int value) {
  task(value);
  finished = 3;
}

__attribute__((noinline)) void RunTask(int value) {
  Dispatch([](int v) { *null_slot = v; }, value);
  finished = 4;
}

struct Receipt {
  int total;
  ~Receipt() { *null_slot = total; }
};

__attribute__((noinline)) void PrintReceipt(int total) {
  Receipt receipt{total};
  finished = receipt.total;
}

using Callback = void (*)(int);
Callback volatile missing_callback = nullptr;

__attribute__((noinline)) void Notify(int value) {
  missing_callback(value);
  finished = 5;
}

__attribute__((naked, noinline)) void Unfinished() { __asm__ volatile("ud2"); }

__attribute__((noinline)) void Finish(int value) {
  finished = value;
  Unfinished();
  finished = 6;
}

class WorkerPool {
 public:
  explicit WorkerPool(volatile int* slot) : slot_(slot) {}

  __attribute__((noinline)) void Run() {
    ReportNumber(kFaultLine, __LINE__ + 1);
    *slot_ = 42;
  }

  static DWORD WINAPI ThreadMain(LPVOID pool) {
    ReportNumber(kCrashThread, GetCurrentThreadId());
    ReportNumber(kCallLine, __LINE__ + 1);
    static_cast<WorkerPool*>(pool)->Run();
    return 0;
  }

 private:
  volatile int* slot_;
};

// Never equal to a depth the recursion reaches, but the compiler cannot know.
volatile int never_reached_depth = -1;

__attribute__((noinline)) int DescendForever(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  if (depth == never_reached_depth) return page[0];
  return DescendForever(depth + 1) + page[0];
}

using StringLength = size_t(__cdecl*)(const char*);

// Asks the C runtime's DLL for the length of a label at an address that is
// no label: the fault happens inside msvcrt.dll.
__attribute__((noinline)) size_t MeasureLabel(const char* label) {
  auto length = reinterpret_cast<StringLength>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), kSystemRoutine)));
  if (length == nullptr) return 0;
  // Kept in this frame, so that the call is no jump that leaves it.
  ReportNumber(kCallLine, __LINE__ + 1);
  volatile size_t result = length(label);
  return result;
}

volatile size_t measured = 0;
// An address no page holds.
const char* volatile unmapped_label = reinterpret_cast<const char*>(0x10);

__attribute__((noinline)) unsigned long Provoke(const wchar_t* kind) {
  if (std::wcscmp(kind, kNullWriteOnWorker) == 0) {
    WorkerPool pool(nullptr);
    HANDLE worker = CreateThread(nullptr, 0, WorkerPool::ThreadMain, &pool, 0, nullptr);
    if (worker == nullptr) return kExitSetupFailed;
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    return kExitSurvived;
  }
  ReportNumber(kCrashThread, GetCurrentThreadId());
  if (std::wcscmp(kind, kRecursion) == 0) {
    never_reached_depth = DescendForever(0);
    return kExitSurvived;
  }
  if (std::wcscmp(kind, kInsideSystemDll) == 0) {
    measured = MeasureLabel(unmapped_label);
    return kExitSurvived;
  }
  if (std::wcscmp(kind, kInlinedFunction) == 0) {
    StartTally(7);
    return kExitSurvived;
  }
  if (std::wcscmp(kind, kLambda) == 0) {
    RunTask(8);
    return kExitSurvived;
  }
  if (std::wcscmp(kind, kDestructor) == 0) {
    PrintReceipt(9);
    return kExitSurvived;
  }
  if (std::wcscmp(kind, kNullCall) == 0) {
    Notify(10);
    return kExitSurvived;
  }
  if (std::wcscmp(kind, kFirstByte) == 0) {
    Finish(11);
    return kExitSurvived;
  }
  return kExitUsage;
}

}  // namespace inventory

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  Options options;
  const bool parsed = argv != nullptr && ParseOptions(argc, argv, options);
  if (argv != nullptr) LocalFree(argv);
  if (!parsed) return static_cast<int>(kExitUsage);

  ModuleEntryPoints module;
  const std::wstring library = ExeDirectory() + L"\\" + kLibraryName;
  if (BindModuleByPath(library.c_str(), module) != ModuleBinding::kBound) {
    return static_cast<int>(kExitNoLibrary);
  }
  if (options.pid == 0) options.pid = static_cast<int>(GetCurrentProcessId());
  const int result = module.init(options.pid, options.vid.c_str(),
                                 options.cmd.empty() ? nullptr : options.cmd.c_str(),
                                 options.para.c_str(), options.dmpdir.c_str());
  if (result != 0) return static_cast<int>(kExitInitFailed);
  return static_cast<int>(inventory::Provoke(options.crash.c_str()));
}
