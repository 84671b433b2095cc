// crash_host: the host the end-to-end tests start. Built twice from this one
// source: crash_host.exe loads crash_module.dll by path and uses only its
// exports, as a real application does; crash_host_linked.exe links the
// module's library and calls it directly, because the runtime's error hooks
// are reachable only from code linked into the same module.
//
//   --dll PATH           the library to load (default: next to the exe)
//   --pid N --vid S --dmpdir S
//   --cmd S | --no-cmd   the bug reporter (default: echo_args.exe next to the exe)
//   --para S | --no-para (default: empty)
//   --prior-filter none|search|execute|skip-breakpoint
//                        a filter of the host's own, installed before the module
//   --crash KIND         see kCrashKinds
//   --wait-event NAME    once initialised, wait for the named event before the fault
//                        (so that a test can crash many hosts at one moment)
//   --threads N          av-threads: how many threads fault together (default 8)
//   --idle-threads N     threads that only wait, started before the fault (a
//                        bigger process to dump)
//   --report PATH        "key=value" lines about what happened (crash_host_protocol.h)
//   --runtime NAME       a C runtime DLL (default msvcrt.dll, the host's own), loaded
//                        before InitCrashModule: the runtime-* kinds and the host
//                        handlers go through it
//   --host-handler KIND  a handler of the host's own in that runtime, installed
//                        before InitCrashModule (see kHostHandlers; repeatable)
//   --no-module          the same host without the module: nothing is loaded or
//                        initialised (what the host does on its own)
//   --help               this text
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

#include "append_whole.h"
#include "crash_host_protocol.h"
#include "crash_module.h"
#include "crash_provocations.h"
#include "module_binding.h"

#if defined(CRASH_HOST_LINKED)
#include "dump/dump_name.h"
#include "dump/dump_writer.h"
#include "handler/crash_handler.h"
#include "handler/handler_stack.h"
#include "handler/handler_testing.h"
#include "module/arguments.h"
#include "module/module_testing.h"
#endif

namespace {

using crash::provoke::Fault;
using namespace crash_host;

constexpr wchar_t kLibraryName[] = L"crash_module.dll";
constexpr wchar_t kDefaultReporterName[] = L"echo_args.exe";

enum class PriorFilter { kNone, kSearch, kExecute, kSkipBreakpoint };

enum class Crash {
  kNone,
  kAccessViolationMain,
  kAccessViolationWorker,
  kStackOverflow,
  kStackOverflowWorker,
  kAccessViolationThreads,
  kDivideByZero,
  kIllegalInstruction,
  kBreakpointThenAccessViolation,
  kInvalidParameter,
  kPureCall,
  kPureCallReturns,
  kPrecreateDumpFile,
  kAbort,
  kUncaughtException,
  kRuntimeAbort,
  kRuntimeInvalidParameter,
  kRuntimePureCall,
  kHeapCorruption,
  kFailFast,
  kGccPureVirtual,
  kMsvcCxxException,
};

struct CrashKind {
  const wchar_t* name;
  Crash crash;
  bool needs_linked;
};

constexpr CrashKind kCrashKinds[] = {
    {L"none", Crash::kNone, false},
    {L"av-main", Crash::kAccessViolationMain, false},
    {L"av-worker", Crash::kAccessViolationWorker, false},
    {L"stack-overflow", Crash::kStackOverflow, false},
    {L"stack-overflow-worker", Crash::kStackOverflowWorker, false},
    {L"av-threads", Crash::kAccessViolationThreads, false},
    {L"divide-by-zero", Crash::kDivideByZero, false},
    {L"illegal-instruction", Crash::kIllegalInstruction, false},
    {L"breakpoint-then-av", Crash::kBreakpointThenAccessViolation, false},
    {L"invalid-parameter", Crash::kInvalidParameter, true},
    {L"purecall", Crash::kPureCall, true},
    {L"purecall-returns", Crash::kPureCallReturns, true},
    {L"precreate-dump-file", Crash::kPrecreateDumpFile, true},
    // abort() of the host's own runtime (msvcrt.dll, as MinGW links it).
    {L"abort", Crash::kAbort, false},
    // A C++ exception thrown on a worker thread that nobody catches.
    {L"uncaught-exception", Crash::kUncaughtException, false},
    // Through --runtime's exports, as code built against that runtime calls them.
    {L"runtime-abort", Crash::kRuntimeAbort, false},
    {L"runtime-invalid-parameter", Crash::kRuntimeInvalidParameter, false},  // wcscpy_s overflow
    {L"runtime-purecall", Crash::kRuntimePureCall, false},                  // its _purecall
    {L"heap-corruption", Crash::kHeapCorruption, false},
    {L"fail-fast", Crash::kFailFast, false},
    // What g++ puts in a pure virtual slot: libstdc++ reports it and terminates.
    {L"gcc-pure-virtual", Crash::kGccPureVirtual, false},
    // The exception an MSVC host's throw raises, with nobody to catch it.
    {L"msvc-cxx-exception", Crash::kMsvcCxxException, false},
};

// Handlers of the host's own, in --runtime.
enum HostHandler : unsigned {
  kHostSigAbort = 1,          // SIGABRT: reports and returns
  kHostSigAbortCrash = 2,     // SIGABRT: reports and faults
  kHostInvalidParameter = 4,  // reports and returns
  kHostPureCallAbort = 8,     // reports and calls the runtime's abort(), as a runtime may
};

struct HostHandlerName {
  const wchar_t* name;
  HostHandler handler;
};

constexpr HostHandlerName kHostHandlers[] = {
    {L"sigabrt", kHostSigAbort},
    {L"sigabrt-crash", kHostSigAbortCrash},
    {L"invalid-parameter", kHostInvalidParameter},
    {L"purecall-abort", kHostPureCallAbort},
};

struct PriorFilterName {
  const wchar_t* name;
  PriorFilter filter;
};

constexpr PriorFilterName kPriorFilters[] = {
    {L"none", PriorFilter::kNone},
    {L"search", PriorFilter::kSearch},
    {L"execute", PriorFilter::kExecute},
    {L"skip-breakpoint", PriorFilter::kSkipBreakpoint},
};

struct Options {
  std::wstring dll;
  int pid = 0;
  std::wstring vid = L"1.0";
  std::wstring cmd;
  bool has_cmd = true;
  std::wstring para;
  bool has_para = true;
  std::wstring dmpdir;
  PriorFilter prior_filter = PriorFilter::kNone;
  const CrashKind* crash = &kCrashKinds[0];
  std::wstring wait_event;
  int threads = 8;
  int idle_threads = 0;
  std::wstring runtime = L"msvcrt.dll";
  unsigned host_handlers = 0;
  bool no_module = false;
};

constexpr char kUsage[] =
    "usage: crash_host [--dll PATH] [--pid N] [--vid S] [--dmpdir S] [--cmd S | --no-cmd]\n"
    "                  [--para S | --no-para] [--prior-filter none|search|execute|skip-breakpoint]\n"
    "                  [--crash KIND] [--wait-event NAME] [--threads N] [--idle-threads N]\n"
    "                  [--report PATH] [--runtime NAME] [--host-handler KIND]... [--no-module]\n"
    "The options are described at the top of tests/programs/crash_host/crash_host.cpp.\n";

// Longer than any test takes to start its hosts, shorter than its bound on
// a host's run.
constexpr DWORD kWaitEventTimeoutMs = 30000;
// One WaitForMultipleObjects over the faulting threads.
constexpr int kMaxFaultingThreads = MAXIMUM_WAIT_OBJECTS;
constexpr int kMaxIdleThreads = 1000;
constexpr DWORD kThreadsReadyTimeoutMs = 30000;

// Set once in main, before any fault; the filter and the worker read it.
wchar_t report_path[MAX_PATH] = {};
PriorFilter prior_filter_kind = PriorFilter::kNone;

// One line of the report file, when there is one.
void ReportNumber(const char* key, unsigned long value, bool hex) {
  AppendReportNumber(report_path, key, value, hex);
}

void Report(const char* key, const char* value) { AppendReportLine(report_path, key, value); }

LONG WINAPI HostFilter(EXCEPTION_POINTERS* exception) {
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  ReportNumber(kPriorFilterCode, code, true);
  switch (prior_filter_kind) {
    case PriorFilter::kExecute:
      return EXCEPTION_EXECUTE_HANDLER;
    case PriorFilter::kSkipBreakpoint: {
      CONTEXT* context = exception->ContextRecord;
      if (code != EXCEPTION_BREAKPOINT || *reinterpret_cast<const unsigned char*>(context->Eip) !=
                                              crash::provoke::kBreakpointOpcode) {
        return EXCEPTION_CONTINUE_SEARCH;
      }
      context->Eip += 1;
      return EXCEPTION_CONTINUE_EXECUTION;
    }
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

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::wstring name = argv[i];
    if (name == L"--no-module") {
      options.no_module = true;
      continue;
    }
    if (name == L"--no-cmd") {
      options.has_cmd = false;
      continue;
    }
    if (name == L"--no-para") {
      options.has_para = false;
      continue;
    }
    if (i + 1 >= argc) return false;
    const wchar_t* value = argv[++i];
    if (name == L"--dll") {
      options.dll = value;
    } else if (name == L"--pid") {
      options.pid = static_cast<int>(std::wcstol(value, nullptr, 10));
    } else if (name == L"--vid") {
      options.vid = value;
    } else if (name == L"--cmd") {
      options.cmd = value;
    } else if (name == L"--para") {
      options.para = value;
    } else if (name == L"--dmpdir") {
      options.dmpdir = value;
    } else if (name == L"--prior-filter") {
      const PriorFilterName* filter = FindByName(kPriorFilters, value);
      if (filter == nullptr) return false;
      options.prior_filter = filter->filter;
    } else if (name == L"--crash") {
      options.crash = FindByName(kCrashKinds, value);
      if (options.crash == nullptr) return false;
    } else if (name == L"--wait-event") {
      options.wait_event = value;
    } else if (name == L"--threads") {
      options.threads = static_cast<int>(std::wcstol(value, nullptr, 10));
      if (options.threads < 1 || options.threads > kMaxFaultingThreads) return false;
    } else if (name == L"--idle-threads") {
      options.idle_threads = static_cast<int>(std::wcstol(value, nullptr, 10));
      if (options.idle_threads < 0 || options.idle_threads > kMaxIdleThreads) return false;
    } else if (name == L"--runtime") {
      options.runtime = value;
    } else if (name == L"--host-handler") {
      const HostHandlerName* handler = FindByName(kHostHandlers, value);
      if (handler == nullptr) return false;
      options.host_handlers |= handler->handler;
    } else if (name == L"--report") {
      if (std::wcslen(value) >= MAX_PATH) return false;
      std::wcscpy(report_path, value);
    } else {
      return false;
    }
  }
  return true;
}

// The module's two entry points, bound from the library or linked in.
using Module = ModuleEntryPoints;

unsigned long BindModule(const Options& options, Module& module) {
#if defined(CRASH_HOST_LINKED)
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

DWORD WINAPI FaultOnWorker(LPVOID) {
  ReportNumber(kCrashThread, GetCurrentThreadId(), false);
  crash::provoke::AccessViolation();
  return 0;
}

DWORD WINAPI OverflowOnWorker(LPVOID) {
  crash::provoke::StackOverflow();
  return 0;
}

// Threads that wait for one event, then all fault at once.
HANDLE threads_go = nullptr;
volatile LONG threads_ready = 0;

DWORD WINAPI FaultWhenReleased(LPVOID) {
  InterlockedIncrement(&threads_ready);
  WaitForSingleObject(threads_go, INFINITE);
  crash::provoke::AccessViolation();
  return 0;
}

DWORD WINAPI WaitForever(LPVOID) {
  Sleep(INFINITE);
  return 0;
}

unsigned long StartIdleThreads(int count) {
  for (int i = 0; i < count; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, WaitForever, nullptr, 0, nullptr);
    if (thread == nullptr) return kExitSetupFailed;
    CloseHandle(thread);
  }
  return 0;
}

unsigned long ReleaseFaultingThreads(int count) {
  threads_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (threads_go == nullptr) return kExitSetupFailed;
  HANDLE threads[kMaxFaultingThreads] = {};
  for (int i = 0; i < count; ++i) {
    DWORD id = 0;
    threads[i] = CreateThread(nullptr, 0, FaultWhenReleased, nullptr, 0, &id);
    if (threads[i] == nullptr) return kExitSetupFailed;
    ReportNumber(kCrashThread, id, false);
  }
  const DWORD start = GetTickCount();
  while (threads_ready < count) {
    if (GetTickCount() - start > kThreadsReadyTimeoutMs) return kExitSetupFailed;
    Sleep(1);
  }
  SetEvent(threads_go);
  WaitForMultipleObjects(static_cast<DWORD>(count), threads, TRUE, INFINITE);
  return kExitSurvived;
}

void FaultOnMain(Fault fault) {
  ReportNumber(kCrashThread, GetCurrentThreadId(), false);
  crash::provoke::Provoke(fault);
}

extern "C" void __cxa_pure_virtual();

// The code and the first parameter (the frame handler's version) of
// MSVC's C++ exceptions.
constexpr DWORD kMsvcCxxExceptionCode = 0xE06D7363;
constexpr ULONG_PTR kMsvcCxxExceptionMagic = 0x19930520;

void RaiseMsvcCxxException() {
  ReportNumber(kCrashThread, GetCurrentThreadId(), false);
  const ULONG_PTR parameters[3] = {kMsvcCxxExceptionMagic, 0, 0};
  RaiseException(kMsvcCxxExceptionCode, EXCEPTION_NONCONTINUABLE, 3, parameters);
}

void ThrowNobodyCatches() { FaultOnMain(Fault::kUncaughtException); }

// --runtime's exports, bound in main before the module is set up, as the
// code of a host built against that runtime would reach them.
using SignalHandlerFn = void(__cdecl*)(int);
using InvalidParameterFn = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                                          unsigned int, uintptr_t);
using PureCallFn = void(__cdecl*)();

struct HostRuntime {
  void(__cdecl* abort)() = nullptr;
  int(__cdecl* wcscpy_s)(wchar_t*, size_t, const wchar_t*) = nullptr;
  PureCallFn purecall = nullptr;
  SignalHandlerFn(__cdecl* signal)(int, SignalHandlerFn) = nullptr;
  InvalidParameterFn(__cdecl* set_invalid_parameter_handler)(InvalidParameterFn) = nullptr;
  PureCallFn(__cdecl* set_purecall_handler)(PureCallFn) = nullptr;
};
HostRuntime host_runtime;

template <typename Fn>
void BindExport(HMODULE runtime, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(runtime, name)));
}

bool LoadHostRuntime(const std::wstring& name) {
  HMODULE runtime = LoadLibraryW(name.c_str());
  if (runtime == nullptr) return false;
  BindExport(runtime, "abort", host_runtime.abort);
  BindExport(runtime, "wcscpy_s", host_runtime.wcscpy_s);
  BindExport(runtime, "_purecall", host_runtime.purecall);
  BindExport(runtime, "signal", host_runtime.signal);
  BindExport(runtime, "_set_invalid_parameter_handler", host_runtime.set_invalid_parameter_handler);
  BindExport(runtime, "_set_purecall_handler", host_runtime.set_purecall_handler);
  return true;
}

constexpr int kSignalAbort = 22;

void __cdecl HostSigAbort(int) { Report(kHostHandler, "sigabrt"); }

void __cdecl HostSigAbortCrash(int) {
  Report(kHostHandler, "sigabrt-crash");
  crash::provoke::AccessViolation();
}

void __cdecl HostInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                                  uintptr_t) {
  Report(kHostHandler, "invalid-parameter");
}

void __cdecl HostPureCallAbort() {
  Report(kHostHandler, "purecall-abort");
  host_runtime.abort();
}

unsigned long InstallHostHandlers(unsigned handlers) {
  if (handlers & (kHostSigAbort | kHostSigAbortCrash)) {
    if (host_runtime.signal == nullptr) return kExitNoRuntime;
    host_runtime.signal(kSignalAbort,
                        (handlers & kHostSigAbortCrash) ? HostSigAbortCrash : HostSigAbort);
  }
  if (handlers & kHostInvalidParameter) {
    if (host_runtime.set_invalid_parameter_handler == nullptr) return kExitNoRuntime;
    host_runtime.set_invalid_parameter_handler(HostInvalidParameter);
  }
  if (handlers & kHostPureCallAbort) {
    if (host_runtime.set_purecall_handler == nullptr || host_runtime.abort == nullptr) {
      return kExitNoRuntime;
    }
    host_runtime.set_purecall_handler(HostPureCallAbort);
  }
  return 0;
}

unsigned long CallRuntime(Crash crash) {
  ReportNumber(kCrashThread, GetCurrentThreadId(), false);
  switch (crash) {
    case Crash::kRuntimeAbort:
      if (host_runtime.abort == nullptr) return kExitNoRuntime;
      host_runtime.abort();
      break;
    case Crash::kRuntimeInvalidParameter: {
      if (host_runtime.wcscpy_s == nullptr) return kExitNoRuntime;
      wchar_t too_small[2];
      const int result = host_runtime.wcscpy_s(too_small, 2, L"does not fit");
      // Reached when the runtime has no way to report it, or a handler of
      // the host's returned.
      ReportNumber(kRuntimeResult, static_cast<unsigned long>(result), false);
      break;
    }
    case Crash::kRuntimePureCall:
      if (host_runtime.purecall == nullptr) return kExitNoRuntime;
      host_runtime.purecall();
      break;
    default:
      break;
  }
  return kExitSurvived;
}

#if defined(CRASH_HOST_LINKED)
// The runtime's hooks are installed only once a first interception has
// been left, so one that the host's filter continues comes first.
void LeaveFirstInterception() { crash::provoke::Breakpoint(); }

_purecall_handler CurrentPureCallHook() {
  // The runtime has no getter for this hook: swap it out and back at once.
  _purecall_handler current = _set_purecall_handler(nullptr);
  _set_purecall_handler(current);
  return current;
}

LPTOP_LEVEL_EXCEPTION_FILTER CurrentExceptionFilter() {
  LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(current);
  return current;
}

unsigned long CallInvalidParameterHook() {
  LeaveFirstInterception();
  _invalid_parameter_handler hook = _get_invalid_parameter_handler();
  if (hook == nullptr) return kExitNoHook;
  ReportNumber(kCrashThread, GetCurrentThreadId(), false);
  // The runtime reports every invalid parameter without details.
  hook(nullptr, nullptr, nullptr, 0, 0);
  return kExitSurvived;
}

unsigned long CallPureCallHook(bool expect_return) {
  LeaveFirstInterception();
  _purecall_handler hook = CurrentPureCallHook();
  if (hook == nullptr) return kExitNoHook;
  ReportNumber(kCrashThread, GetCurrentThreadId(), false);
  hook();
  if (!expect_return) return kExitSurvived;
  bool hooks_back = _get_invalid_parameter_handler() == crash::OnInvalidParameter &&
                    CurrentPureCallHook() == crash::OnPureCall &&
                    CurrentExceptionFilter() == crash::OnUnhandledException &&
                    crash::HandlerStackDepth() == 0;
  Report(kHooks, hooks_back ? "module" : "other");
  return hooks_back ? kExitHooksBack : kExitHooksWrong;
}

// Which of its two modes the module's handler chose at initialisation.
void ReportMode() {
  crash::CrashHandler* handler = crash::ModuleHandler();
  if (handler == nullptr) return;
  Report(kMode, handler->IsOutOfProcess() ? kModeOutOfProcess : kModeInProcess);
}

void ReportWide(const char* key, const wchar_t* value) {
  char text[520] = {};
  WideCharToMultiByte(CP_UTF8, 0, value, -1, text, sizeof(text) - 1, nullptr, nullptr);
  Report(key, text);
}

// A file at the handler's fixed dump path, so that no dump can be made.
unsigned long PrecreateDumpFileThenFault() {
  crash::CrashHandler* handler = crash::ModuleHandler();
  if (handler == nullptr || handler->location().dump_file_path[0] == L'\0') return kExitSetupFailed;
  const wchar_t* path = handler->location().dump_file_path;
  crash::CreateDumpDirectories(path);
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kExitSetupFailed;
  DWORD written = 0;
  BOOL wrote = WriteFile(file, kPrecreatedBytes, sizeof(kPrecreatedBytes) - 1, &written, nullptr);
  CloseHandle(file);
  if (!wrote) return kExitSetupFailed;
  ReportWide(kDumpPath, path);
  FaultOnMain(Fault::kAccessViolation);
  return kExitSurvived;
}
#endif

// Returns the host's exit code when the fault did not end the process.
unsigned long Provoke(Crash crash, const Module& module, const Options& options) {
  switch (crash) {
    case Crash::kNone:
      if (module.uninit != nullptr) module.uninit();
      return kExitFinished;
    case Crash::kAccessViolationMain:
      FaultOnMain(Fault::kAccessViolation);
      return kExitSurvived;
    case Crash::kAccessViolationWorker: {
      HANDLE worker = CreateThread(nullptr, 0, FaultOnWorker, nullptr, 0, nullptr);
      if (worker == nullptr) return kExitSetupFailed;
      WaitForSingleObject(worker, INFINITE);
      CloseHandle(worker);
      return kExitSurvived;
    }
    case Crash::kStackOverflow:
      FaultOnMain(Fault::kStackOverflow);
      return kExitSurvived;
    case Crash::kStackOverflowWorker: {
      DWORD id = 0;
      HANDLE worker = CreateThread(nullptr, 0, OverflowOnWorker, nullptr, 0, &id);
      if (worker == nullptr) return kExitSetupFailed;
      ReportNumber(kCrashThread, id, false);
      WaitForSingleObject(worker, INFINITE);
      CloseHandle(worker);
      return kExitSurvived;
    }
    case Crash::kAccessViolationThreads:
      return ReleaseFaultingThreads(options.threads);
    case Crash::kDivideByZero:
      FaultOnMain(Fault::kDivideByZero);
      return kExitSurvived;
    case Crash::kIllegalInstruction:
      FaultOnMain(Fault::kIllegalInstruction);
      return kExitSurvived;
    case Crash::kBreakpointThenAccessViolation:
      crash::provoke::Breakpoint();
      FaultOnMain(Fault::kAccessViolation);
      return kExitSurvived;
    case Crash::kAbort:
      FaultOnMain(Fault::kAbort);
      return kExitSurvived;
    case Crash::kUncaughtException: {
      std::thread worker(ThrowNobodyCatches);
      worker.join();
      return kExitSurvived;
    }
    case Crash::kRuntimeAbort:
    case Crash::kRuntimeInvalidParameter:
    case Crash::kRuntimePureCall:
      return CallRuntime(crash);
    case Crash::kHeapCorruption:
      FaultOnMain(Fault::kHeapCorruption);
      return kExitSurvived;
    case Crash::kFailFast:
      FaultOnMain(Fault::kFailFast);
      return kExitSurvived;
    case Crash::kGccPureVirtual:
      ReportNumber(kCrashThread, GetCurrentThreadId(), false);
      __cxa_pure_virtual();
      return kExitSurvived;
    case Crash::kMsvcCxxException:
      RaiseMsvcCxxException();
      return kExitSurvived;
#if defined(CRASH_HOST_LINKED)
    case Crash::kInvalidParameter:
      return CallInvalidParameterHook();
    case Crash::kPureCall:
      return CallPureCallHook(false);
    case Crash::kPureCallReturns:
      return CallPureCallHook(true);
    case Crash::kPrecreateDumpFile:
      return PrecreateDumpFileThenFault();
#else
    case Crash::kInvalidParameter:
    case Crash::kPureCall:
    case Crash::kPureCallReturns:
    case Crash::kPrecreateDumpFile:
      break;
#endif
  }
  return kExitNeedsLinked;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv != nullptr && argc == 2 && std::wcscmp(argv[1], L"--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  bool parsed = argv != nullptr && ParseOptions(argc, argv, options);
  if (argv != nullptr) LocalFree(argv);
  if (!parsed) {
    std::fputs("crash_host: bad arguments\n", stderr);
    std::fputs(kUsage, stderr);
    return static_cast<int>(kExitUsage);
  }
#if !defined(CRASH_HOST_LINKED)
  if (options.crash->needs_linked) return static_cast<int>(kExitNeedsLinked);
#endif
  std::wstring exe_dir = ExeDirectory();
  if (options.dll.empty()) options.dll = exe_dir + L"\\" + kLibraryName;
  if (options.cmd.empty() && options.has_cmd) options.cmd = exe_dir + L"\\" + kDefaultReporterName;
  if (options.pid == 0) options.pid = static_cast<int>(GetCurrentProcessId());

  ReportNumber(kMainThread, GetCurrentThreadId(), false);
  // The host's runtime and its own handlers come first, as in a host that
  // sets the module up once it runs.
  if (!LoadHostRuntime(options.runtime)) return static_cast<int>(kExitNoRuntime);
  const unsigned long handlers = InstallHostHandlers(options.host_handlers);
  if (handlers != 0) return static_cast<int>(handlers);

  prior_filter_kind = options.prior_filter;
  if (options.prior_filter != PriorFilter::kNone) SetUnhandledExceptionFilter(HostFilter);

  Module module;
  if (options.no_module) return static_cast<int>(Provoke(options.crash->crash, module, options));
  unsigned long bound = BindModule(options, module);
  if (bound != 0) return static_cast<int>(bound);

  int result =
      module.init(options.pid, options.vid.c_str(), options.has_cmd ? options.cmd.c_str() : nullptr,
                  options.has_para ? options.para.c_str() : nullptr, options.dmpdir.c_str());
  ReportNumber(kInitResult, static_cast<unsigned long>(result), false);
  if (result != 0) return static_cast<int>(kExitInitFailed);
#if defined(CRASH_HOST_LINKED)
  ReportMode();
#endif

  if (StartIdleThreads(options.idle_threads) != 0) return static_cast<int>(kExitSetupFailed);
  if (!options.wait_event.empty()) {
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, options.wait_event.c_str());
    if (go == nullptr) return static_cast<int>(kExitNoWaitEvent);
    DWORD waited = WaitForSingleObject(go, kWaitEventTimeoutMs);
    CloseHandle(go);
    if (waited != WAIT_OBJECT_0) return static_cast<int>(kExitNoWaitEvent);
  }

  return static_cast<int>(Provoke(options.crash->crash, module, options));
}
