// stress_host: the host the reliability tests break the module in. Built
// twice from this one source: stress_host.exe loads crash_module.dll by path
// and uses only its exports, as a real application does;
// stress_host_linked.exe links the module's library, so that a scenario can
// reach the handler's callbacks.
//
//   --dll PATH             the library to load (default: next to the exe)
//   --pid N --vid S --dmpdir S
//   --cmd S | --no-cmd     the bug reporter (default: echo_args.exe next to the exe)
//   --para S | --no-para   (default: empty)
//   --hex                  the texts are UTF-16 units, four hex digits each
//                          (to carry unpaired surrogates and control units)
//   --reinit-pid N --reinit-vid S --reinit-cmd S --reinit-para S --reinit-dmpdir S
//                          initialise with the first values, tear down, and
//                          initialise again with these before the fault
//   --prior-filter none|search|execute|fault|fault-once
//                          a filter of the host's own, installed before the module
//   --scenario KIND        see kScenarios
//   --threads N            threads that fault together, or that allocate (heap-churn)
//   --release event|named|spin
//                          how the faulting threads are let go together
//   --crowd-fault av|stack-overflow
//                          what they do then (default: an access violation)
//   --loader-dll PATH      the DLL that blocks in its DllMain (loader-lock)
//   --loader-block process|thread
//                          where it blocks: in the attach of the process (a
//                          LoadLibrary on a worker) or of a new thread
//   --loader-hold-ms N     how long it blocks (default: longer than any test)
//   --report PATH          "key=value" lines (stress_host_protocol.h)
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "append_whole.h"
#include "crash_module.h"
#include "crash_provocations.h"
#include "module_binding.h"
#include "stress_host_protocol.h"

#if defined(STRESS_HOST_LINKED)
#include "handler/crash_handler.h"
#include "handler/handler_stack.h"
#include "handler/handler_testing.h"
#include "module/arguments.h"
#include "module/module_testing.h"
#endif

namespace {

using namespace stress_host;

constexpr wchar_t kLibraryName[] = L"crash_module.dll";
constexpr wchar_t kDefaultReporterName[] = L"echo_args.exe";
constexpr int kMaxThreads = 64;  // one WaitForMultipleObjects
// Enough rounds that every allocating thread is well inside its loop.
constexpr long kChurnRoundsBeforeFault = 20000;
constexpr DWORD kPollMs = 1;
constexpr DWORD kSetupWaitMs = 30000;

enum class PriorFilter { kNone, kSearch, kExecute, kFault, kFaultOnce };

enum class Release { kEvent, kNamedEvent, kSpin };

enum class Scenario {
  kNone,
  kAccessViolationMain,
  kBreakpoint,
  kThreads,
  kWorkerBeforeInit,
  kWorkerAfterInit,
  kStackOverflowWorker,
  kStackOverflowMain,
  kHeapChurn,
  kLoaderLock,
  kFaultDuringDump,
  kBeforeDumpFaults,
  kAfterDumpFaults,
};

struct ScenarioName {
  const wchar_t* name;
  Scenario scenario;
  bool needs_linked;
};

constexpr ScenarioName kScenarios[] = {
    {L"none", Scenario::kNone, false},
    {L"av-main", Scenario::kAccessViolationMain, false},
    {L"breakpoint", Scenario::kBreakpoint, false},
    {L"threads", Scenario::kThreads, false},
    {L"av-worker-before-init", Scenario::kWorkerBeforeInit, false},
    {L"av-worker-after-init", Scenario::kWorkerAfterInit, false},
    {L"stack-overflow-worker", Scenario::kStackOverflowWorker, false},
    {L"stack-overflow-main", Scenario::kStackOverflowMain, false},
    {L"heap-churn", Scenario::kHeapChurn, false},
    {L"loader-lock", Scenario::kLoaderLock, false},
    {L"av-during-dump", Scenario::kFaultDuringDump, false},
    {L"before-dump-faults", Scenario::kBeforeDumpFaults, true},
    {L"after-dump-faults", Scenario::kAfterDumpFaults, true},
};

struct PriorFilterName {
  const wchar_t* name;
  PriorFilter filter;
};

constexpr PriorFilterName kPriorFilters[] = {
    {L"none", PriorFilter::kNone},
    {L"search", PriorFilter::kSearch},
    {L"execute", PriorFilter::kExecute},
    {L"fault", PriorFilter::kFault},
    {L"fault-once", PriorFilter::kFaultOnce},
};

struct ReleaseName {
  const wchar_t* name;
  Release release;
};

constexpr ReleaseName kReleases[] = {
    {L"event", Release::kEvent},
    {L"named", Release::kNamedEvent},
    {L"spin", Release::kSpin},
};

struct Values {
  int pid = 0;
  std::wstring vid = L"1.0";
  std::wstring cmd;
  bool has_cmd = true;
  std::wstring para;
  bool has_para = true;
  std::wstring dmpdir;
};

struct Options {
  std::wstring dll;
  std::wstring loader_dll;
  bool block_on_thread = false;
  std::wstring loader_hold_ms;
  Values first;
  Values second;
  bool reinit = false;
  bool hex = false;
  PriorFilter prior_filter = PriorFilter::kNone;
  Release release = Release::kEvent;
  int threads = 1;
  bool crowd_overflows = false;
  const ScenarioName* scenario = &kScenarios[0];
};

// Set once in main, before any fault; filters and threads read them.
wchar_t report_path[MAX_PATH] = {};
PriorFilter prior_filter_kind = PriorFilter::kNone;
std::wstring dump_dir_pattern;

// One line of the report file, when there is one.
void Report(const char* key, const char* value) { AppendReportLine(report_path, key, value); }

void ReportNumber(const char* key, unsigned long value, bool hex) {
  AppendReportNumber(report_path, key, value, hex);
}

void ReportCrashThread() { ReportNumber(kCrashThread, GetCurrentThreadId(), false); }

volatile LONG prior_filter_calls = 0;

LONG WINAPI HostFilter(EXCEPTION_POINTERS* exception) {
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  ReportNumber(kPriorFilter, code, true);
  LONG call = InterlockedIncrement(&prior_filter_calls);
  switch (prior_filter_kind) {
    case PriorFilter::kExecute:
      return EXCEPTION_EXECUTE_HANDLER;
    case PriorFilter::kFault:
      crash::provoke::AccessViolation();
      return EXCEPTION_CONTINUE_SEARCH;
    case PriorFilter::kFaultOnce:
      if (call == 1) crash::provoke::AccessViolation();
      return EXCEPTION_CONTINUE_SEARCH;
    case PriorFilter::kNone:
    case PriorFilter::kSearch:
      break;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

std::wstring ExeDirectory() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, length);
  size_t slash = dir.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring(L".") : dir.substr(0, slash);
}

template <typename Entry, size_t N>
const Entry* FindByName(const Entry (&table)[N], const wchar_t* name) {
  for (const Entry& entry : table) {
    if (std::wcscmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

// Decodes `text` in place; false when it is not whole hex units.
bool DecodeHex(std::wstring& text) {
  if (text.size() % 4 != 0) return false;
  std::wstring decoded;
  for (size_t i = 0; i < text.size(); i += 4) {
    wchar_t* end = nullptr;
    std::wstring digits = text.substr(i, 4);
    unsigned long unit = std::wcstoul(digits.c_str(), &end, 16);
    if (end != digits.c_str() + 4) return false;
    decoded.push_back(static_cast<wchar_t>(unit));
  }
  text = decoded;
  return true;
}

bool DecodeValues(Values& values) {
  return DecodeHex(values.vid) && DecodeHex(values.cmd) && DecodeHex(values.para) &&
         DecodeHex(values.dmpdir);
}

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::wstring name = argv[i];
    if (name == L"--no-cmd") {
      options.first.has_cmd = false;
      continue;
    }
    if (name == L"--no-para") {
      options.first.has_para = false;
      continue;
    }
    if (name == L"--hex") {
      options.hex = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const wchar_t* value = argv[++i];
    if (name.rfind(L"--reinit-", 0) == 0) options.reinit = true;
    if (name == L"--dll") {
      options.dll = value;
    } else if (name == L"--loader-dll") {
      options.loader_dll = value;
    } else if (name == L"--loader-block") {
      std::wstring where = value;
      if (where != L"process" && where != L"thread") return false;
      options.block_on_thread = where == L"thread";
    } else if (name == L"--loader-hold-ms") {
      options.loader_hold_ms = value;
    } else if (name == L"--pid") {
      options.first.pid = static_cast<int>(std::wcstol(value, nullptr, 10));
    } else if (name == L"--vid") {
      options.first.vid = value;
    } else if (name == L"--cmd") {
      options.first.cmd = value;
    } else if (name == L"--para") {
      options.first.para = value;
    } else if (name == L"--dmpdir") {
      options.first.dmpdir = value;
    } else if (name == L"--reinit-pid") {
      options.second.pid = static_cast<int>(std::wcstol(value, nullptr, 10));
    } else if (name == L"--reinit-vid") {
      options.second.vid = value;
    } else if (name == L"--reinit-cmd") {
      options.second.cmd = value;
    } else if (name == L"--reinit-para") {
      options.second.para = value;
    } else if (name == L"--reinit-dmpdir") {
      options.second.dmpdir = value;
    } else if (name == L"--prior-filter") {
      const PriorFilterName* filter = FindByName(kPriorFilters, value);
      if (filter == nullptr) return false;
      options.prior_filter = filter->filter;
    } else if (name == L"--release") {
      const ReleaseName* release = FindByName(kReleases, value);
      if (release == nullptr) return false;
      options.release = release->release;
    } else if (name == L"--crowd-fault") {
      std::wstring fault = value;
      if (fault != L"av" && fault != L"stack-overflow") return false;
      options.crowd_overflows = fault == L"stack-overflow";
    } else if (name == L"--threads") {
      options.threads = static_cast<int>(std::wcstol(value, nullptr, 10));
      if (options.threads < 1 || options.threads > kMaxThreads) return false;
    } else if (name == L"--scenario") {
      options.scenario = FindByName(kScenarios, value);
      if (options.scenario == nullptr) return false;
    } else if (name == L"--report") {
      if (std::wcslen(value) >= MAX_PATH) return false;
      std::wcscpy(report_path, value);
    } else {
      return false;
    }
  }
  if (options.hex &&
      !(DecodeValues(options.first) && (!options.reinit || DecodeValues(options.second))))
    return false;
  return true;
}

// The module's two entry points, bound from the library or linked in.
using Module = ModuleEntryPoints;

unsigned long BindModule(const Options& options, Module& module) {
#if defined(STRESS_HOST_LINKED)
  (void)options;
  module.init = InitCrashModule;
  module.uninit = UnInitCrashModule;
  return 0;
#else
  switch (BindModuleByPath(options.dll.c_str(), module)) {
    case ModuleBinding::kBound:
      return 0;
    case ModuleBinding::kNoLibrary:
      return kExitNoLibrary;
    default:
      return kExitNoExports;
  }
#endif
}

int Initialise(const Module& module, const Values& values) {
  int result =
      module.init(values.pid, values.vid.c_str(), values.has_cmd ? values.cmd.c_str() : nullptr,
                  values.has_para ? values.para.c_str() : nullptr, values.dmpdir.c_str());
  ReportNumber(kInitResult, static_cast<unsigned long>(result), false);
  return result;
}

// Owns the handles of a group of threads.
class Threads {
 public:
  Threads() = default;
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  ~Threads() {
    for (HANDLE thread : handles_) CloseHandle(thread);
  }
  bool Start(LPTHREAD_START_ROUTINE entry, void* argument) {
    HANDLE thread = CreateThread(nullptr, 0, entry, argument, 0, nullptr);
    if (thread == nullptr) return false;
    handles_.push_back(thread);
    return true;
  }
  // The threads only end with the process, so this never returns normally.
  void WaitForAll() const {
    WaitForMultipleObjects(static_cast<DWORD>(handles_.size()), handles_.data(), TRUE, INFINITE);
  }

 private:
  std::vector<HANDLE> handles_;
};

// Threads that fault together. Each parks first; the main thread lets them
// go once all are parked.
struct Crowd {
  Release release = Release::kEvent;
  bool overflow = false;
  int size = 0;
  HANDLE go = nullptr;  // manual-reset; for kNamedEvent each thread opens it by name
  wchar_t go_name[64] = {};
  volatile LONG parked = 0;
  volatile LONG released = 0;
};

DWORD WINAPI CrowdMember(LPVOID parameter) {
  Crowd& crowd = *static_cast<Crowd*>(parameter);
  ReportCrashThread();
  HANDLE go = crowd.go;
  if (crowd.release == Release::kNamedEvent) {
    go = OpenEventW(SYNCHRONIZE, FALSE, crowd.go_name);
    if (go == nullptr) return 1;
  }
  InterlockedIncrement(&crowd.parked);
  if (crowd.release == Release::kSpin) {
    while (crowd.released == 0) YieldProcessor();
  } else {
    WaitForSingleObject(go, INFINITE);
  }
  if (crowd.overflow) crash::provoke::StackOverflow();
  crash::provoke::AccessViolation();
  return 0;
}

bool WaitUntil(volatile LONG& counter, LONG target) {
  DWORD start = GetTickCount();
  while (counter < target) {
    if (GetTickCount() - start > kSetupWaitMs) return false;
    Sleep(kPollMs);
  }
  return true;
}

unsigned long FaultTogether(const Options& options) {
  static Crowd crowd;
  crowd.release = options.release;
  crowd.overflow = options.crowd_overflows;
  crowd.size = options.threads;
  std::swprintf(crowd.go_name, 64, L"Local\\stress_go_%lu", GetCurrentProcessId());
  crowd.go = CreateEventW(nullptr, TRUE, FALSE,
                          options.release == Release::kNamedEvent ? crowd.go_name : nullptr);
  if (crowd.go == nullptr) return kExitSetupFailed;
  Threads threads;
  for (int i = 0; i < options.threads; ++i) {
    if (!threads.Start(CrowdMember, &crowd)) return kExitSetupFailed;
  }
  if (!WaitUntil(crowd.parked, options.threads)) return kExitSetupFailed;
  // Let the last to park reach its wait.
  Sleep(20);
  InterlockedExchange(&crowd.released, 1);
  SetEvent(crowd.go);
  threads.WaitForAll();
  return kExitSurvived;
}

DWORD WINAPI FaultAfterEvent(LPVOID parameter) {
  WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return 0;
}

DWORD WINAPI OverflowStack(LPVOID) {
  ReportCrashThread();
  crash::provoke::StackOverflow();
  return 0;
}

DWORD WINAPI FaultNow(LPVOID) {
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return 0;
}

volatile LONG churn_rounds = 0;

// Allocates and frees through every allocator a host uses, without pause.
DWORD WINAPI ChurnHeap(LPVOID parameter) {
  unsigned seed = static_cast<unsigned>(reinterpret_cast<uintptr_t>(parameter));
  HANDLE heap = GetProcessHeap();
  for (;;) {
    seed = seed * 1103515245u + 12345u;
    size_t size = 16 + (seed >> 16) % 4096;
    void* a = std::malloc(size);
    void* b = HeapAlloc(heap, 0, size * 2);
    char* c = new (std::nothrow) char[size / 2 + 1];
    std::wstring* text = new (std::nothrow) std::wstring(size % 300, L'x');
    if (a != nullptr) static_cast<volatile char*>(a)[0] = 1;
    delete text;
    delete[] c;
    if (b != nullptr) HeapFree(heap, 0, b);
    std::free(a);
    InterlockedIncrement(&churn_rounds);
  }
}

unsigned long FaultWhileHeapChurns(int threads) {
  Threads churners;
  for (int i = 0; i < threads; ++i) {
    if (!churners.Start(ChurnHeap, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1))))
      return kExitSetupFailed;
  }
  if (!WaitUntil(churn_rounds, kChurnRoundsBeforeFault)) return kExitSetupFailed;
  ReportNumber(kChurnRounds, static_cast<unsigned long>(churn_rounds), false);
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return kExitSurvived;
}

std::wstring WithProcessId(const wchar_t* prefix) {
  return prefix + std::to_wstring(GetCurrentProcessId());
}

DWORD WINAPI LoadBlockingLibrary(LPVOID parameter) {
  const Options& options = *static_cast<const Options*>(parameter);
  LoadLibraryW(options.loader_dll.c_str());
  return 0;
}

DWORD WINAPI ReturnAtOnce(LPVOID) { return 0; }

// A thread of the host sits inside the DLL's DllMain, so it holds the
// loader lock, while the main thread faults.
unsigned long FaultWhileLoaderLockHeld(const Options& options) {
  if (options.loader_dll.empty()) return kExitUsage;
  HANDLE blocked = CreateEventW(nullptr, TRUE, FALSE, WithProcessId(kLoaderBlockedEvent).c_str());
  if (blocked == nullptr) return kExitSetupFailed;
  // The DLL reads where and how long to block from the process's environment.
  if (options.block_on_thread && !SetEnvironmentVariableW(kLoaderBlockOnThreadVariable, L"1"))
    return kExitSetupFailed;
  if (!options.loader_hold_ms.empty() &&
      !SetEnvironmentVariableW(kLoaderHoldVariable, options.loader_hold_ms.c_str()))
    return kExitSetupFailed;
  Threads threads;
  if (options.block_on_thread) {
    // Loaded here, it blocks in the attach of the next thread created.
    if (LoadLibraryW(options.loader_dll.c_str()) == nullptr) return kExitNoLibrary;
    if (!threads.Start(ReturnAtOnce, nullptr)) return kExitSetupFailed;
  } else {
    if (!threads.Start(LoadBlockingLibrary, const_cast<Options*>(&options)))
      return kExitSetupFailed;
  }
  if (WaitForSingleObject(blocked, kSetupWaitMs) != WAIT_OBJECT_0) return kExitLoaderTimeout;
  Report(kLoaderBlocked, "1");
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return kExitSurvived;
}

bool DumpFileExists() {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(dump_dir_pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

DWORD WINAPI FaultOnceDumpFileExists(LPVOID) {
  // The file is created before the writer starts: from then on, the first
  // fault is being dumped.
  DWORD start = GetTickCount();
  while (!DumpFileExists()) {
    if (GetTickCount() - start > kSetupWaitMs) return 1;
    YieldProcessor();
  }
  Report(kDumpSeen, "1");
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return 0;
}

unsigned long FaultDuringDump(const Options& options) {
  dump_dir_pattern = options.first.dmpdir + L"\\*.dmp";
  if (options.reinit) dump_dir_pattern = options.second.dmpdir + L"\\*.dmp";
  Threads threads;
  if (!threads.Start(FaultOnceDumpFileExists, nullptr)) return kExitSetupFailed;
  if (!threads.Start(FaultNow, nullptr)) return kExitSetupFailed;
  threads.WaitForAll();
  return kExitSurvived;
}

#if defined(STRESS_HOST_LINKED)
bool FaultBeforeDump(void*, EXCEPTION_POINTERS*, const crash::AssertionInfo*) {
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return true;
}

bool FaultAfterDump(const wchar_t*, const wchar_t*, void*, EXCEPTION_POINTERS*,
                    const crash::AssertionInfo*, bool) {
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return true;
}
#endif

// Returns the host's exit code when the fault did not end the process.
// `early` is a thread started before the module was initialised, waiting
// on `early_go`.
unsigned long Provoke(const Options& options, HANDLE early_go) {
  switch (options.scenario->scenario) {
    case Scenario::kNone:
      return kExitSurvived;
    case Scenario::kAccessViolationMain:
      ReportCrashThread();
      crash::provoke::AccessViolation();
      return kExitSurvived;
    case Scenario::kBreakpoint:
      ReportCrashThread();
      crash::provoke::Breakpoint();
      return kExitSurvived;
    case Scenario::kThreads:
      return FaultTogether(options);
    case Scenario::kWorkerBeforeInit:
      SetEvent(early_go);
      Sleep(INFINITE);
      return kExitSurvived;
    case Scenario::kWorkerAfterInit: {
      Threads threads;
      if (!threads.Start(FaultNow, nullptr)) return kExitSetupFailed;
      threads.WaitForAll();
      return kExitSurvived;
    }
    case Scenario::kStackOverflowWorker: {
      Threads threads;
      if (!threads.Start(OverflowStack, nullptr)) return kExitSetupFailed;
      threads.WaitForAll();
      return kExitSurvived;
    }
    case Scenario::kStackOverflowMain:
      ReportCrashThread();
      crash::provoke::StackOverflow();
      return kExitSurvived;
    case Scenario::kHeapChurn:
      return FaultWhileHeapChurns(options.threads);
    case Scenario::kLoaderLock:
      return FaultWhileLoaderLockHeld(options);
    case Scenario::kFaultDuringDump:
      return FaultDuringDump(options);
#if defined(STRESS_HOST_LINKED)
    case Scenario::kBeforeDumpFaults:
      crash::ModuleHandler()->SetDumpCallbacks(FaultBeforeDump, nullptr, nullptr);
      ReportCrashThread();
      crash::provoke::AccessViolation();
      return kExitSurvived;
    case Scenario::kAfterDumpFaults:
      crash::ModuleHandler()->SetDumpCallbacks(nullptr, FaultAfterDump, nullptr);
      ReportCrashThread();
      crash::provoke::AccessViolation();
      return kExitSurvived;
#else
    case Scenario::kBeforeDumpFaults:
    case Scenario::kAfterDumpFaults:
      break;
#endif
  }
  return kExitNeedsLinked;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  Options options;
  bool parsed = argv != nullptr && ParseOptions(argc, argv, options);
  if (argv != nullptr) LocalFree(argv);
  if (!parsed) {
    std::fputs("stress_host: bad arguments (see the comment at the top of stress_host.cpp)\n",
               stderr);
    return static_cast<int>(kExitUsage);
  }
#if !defined(STRESS_HOST_LINKED)
  if (options.scenario->needs_linked) return static_cast<int>(kExitNeedsLinked);
#endif
  std::wstring exe_dir = ExeDirectory();
  if (options.dll.empty()) options.dll = exe_dir + L"\\" + kLibraryName;
  for (Values* values : {&options.first, &options.second}) {
    if (values->cmd.empty() && values->has_cmd)
      values->cmd = exe_dir + L"\\" + kDefaultReporterName;
    if (values->pid == 0) values->pid = static_cast<int>(GetCurrentProcessId());
  }

  ReportNumber(kMainThread, GetCurrentThreadId(), false);
  Module module;
  unsigned long bound = BindModule(options, module);
  if (bound != 0) return static_cast<int>(bound);

  prior_filter_kind = options.prior_filter;
  if (options.prior_filter != PriorFilter::kNone) SetUnhandledExceptionFilter(HostFilter);

  // A thread that exists before the module does.
  HANDLE early_go = nullptr;
  Threads early;
  if (options.scenario->scenario == Scenario::kWorkerBeforeInit) {
    early_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (early_go == nullptr || !early.Start(FaultAfterEvent, early_go))
      return static_cast<int>(kExitSetupFailed);
  }

  if (Initialise(module, options.first) != 0) return static_cast<int>(kExitInitFailed);
  if (options.reinit) {
    module.uninit();
    if (Initialise(module, options.second) != 0) return static_cast<int>(kExitInitFailed);
  }
  unsigned long result = Provoke(options, early_go);
  if (options.scenario->scenario == Scenario::kNone) module.uninit();
  return static_cast<int>(result);
}
