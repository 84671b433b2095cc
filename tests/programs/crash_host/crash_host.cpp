// crash_host: the host every end-to-end test starts. Built twice from this
// one source: crash_host.exe loads crash_module.dll by path and uses only
// its exports, as a real application does; crash_host_linked.exe links the
// module's library and calls it directly, because the runtime's error hooks
// and the handler's callbacks are reachable only from code linked into the
// same module. Its options are those of every host (host_options.h) and its
// own; see kUsage. What it reports and its exit codes: crash_host_protocol.h.
#include <windows.h>

#include <shellapi.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

#include "crash_host_protocol.h"
#include "crash_module.h"
#include "crash_provocations.h"
#include "fault_scenarios.h"
#include "hex_text.h"
#include "host_options.h"
#include "host_report.h"
#include "module_binding.h"
#include "plugin_protocol.h"

#if defined(CRASH_HOST_LINKED)
#include "dump/dump_name.h"
#include "dump/dump_writer.h"
#include "handler/crash_handler.h"
#include "handler/handler_stack.h"
#include "handler/handler_stack_guard.h"
#include "handler/handler_stack_lock.h"
#include "handler/interception.h"
#include "module/arguments.h"
#include "module/module_state.h"
#endif

namespace pure_virtual {

// While Shape's constructor runs the object is a Shape, and g++ (MinGW)
// leaves a pure virtual's slot of the vtable 0: the call goes to address 0.
// The classes have external linkage and AreaOf is opaque to the optimiser:
// seeing every class of the hierarchy, or the call's target, it would
// replace the call by the only override or drop it as unreachable.
struct Shape;
__attribute__((noipa)) double AreaOf(Shape& shape);
struct Shape {
  Shape() { area = AreaOf(*this); }
  virtual ~Shape() = default;
  virtual double Area() const = 0;
  double area = 0;
};
double AreaOf(Shape& shape) { return shape.Area(); }
struct Square : Shape {
  double Area() const override { return 1; }
};

}  // namespace pure_virtual

namespace {

using crash::provoke::Fault;
using host_options::FindByName;
using host_options::Read;
using namespace crash_host;

constexpr wchar_t kDefaultReporterName[] = L"echo_args.exe";

constexpr char kUsage[] =
    "usage: crash_host [OPTION...]\n"
    "Initialises the crash module, then faults as --crash says.\n"
    "  --dll PATH            the library to load (default: next to the exe)\n"
    "  --plugin PATH         instead: load this plugin (plugin_dll), which sets the\n"
    "                        module up in its DllMain with the values given here,\n"
    "                        and, for --crash none, free it again; both timed\n"
    "  --pid N --vid S --cmd S --para S --dmpdir S\n"
    "                        InitCrashModule's values (default PID: the process's\n"
    "                        own; CMD: echo_args.exe next to the exe)\n"
    "  --no-cmd | --no-para  pass null instead\n"
    "  --annotate KEY=VALUE  SetCrashAnnotation before InitCrashModule (repeatable)\n"
    "  --attach PATH         AddCrashAttachment after it (repeatable)\n"
    "  --hex                 every text value is UTF-16 units, four hex digits each\n"
    "  --reinit-pid N --reinit-vid S --reinit-cmd S --reinit-para S --reinit-dmpdir S\n"
    "  --reinit-no-cmd | --reinit-no-para\n"
    "                        initialise, tear down, and initialise again with these\n"
    "  --prior-filter none|search|execute|skip-breakpoint|fault|fault-once\n"
    "                        a filter of the host's own, installed before the module\n"
    "  --crash KIND          what to do once initialised (default none; see below)\n"
    "  --threads N           threads that fault together, or that allocate (default 8)\n"
    "  --release event|named|spin\n"
    "                        how the threads that fault together are let go\n"
    "  --idle-threads N      threads that only wait, started before the fault\n"
    "  --wait-event NAME     once initialised, wait for the named event before the fault\n"
    "  --loader-dll PATH     loader-lock: the DLL that blocks in its DllMain\n"
    "  --loader-block process|thread\n"
    "                        where it blocks: the attach of the process or of a thread\n"
    "  --loader-hold-ms N    how long it blocks (default: longer than any test)\n"
    "  --report PATH         \"key=value\" lines about what happened\n"
    "  --runtime NAME        a C runtime DLL (default msvcrt.dll, the host's own), loaded\n"
    "                        before InitCrashModule: the runtime-* kinds and the host\n"
    "                        handlers go through it\n"
    "  --host-handler sigabrt|sigabrt-crash|invalid-parameter|purecall-abort\n"
    "                        a handler of the host's own in that runtime (repeatable)\n"
    "  --no-module           the same host without the module (what it does on its own)\n"
    "Exit codes: the crash's exception code, or those of crash_host_protocol.h\n"
    "(2: bad arguments; 0x45: the kind needs crash_host_linked.exe).\n";

enum class PriorFilter { kNone, kSearch, kExecute, kSkipBreakpoint, kFault, kFaultOnce };

// The kinds beyond the plain faults of host_options::kFaultKinds.
enum class Crash {
  kNone,
  kAccessViolationThreads,
  kBreakpointThenAccessViolation,
  kInvalidParameter,
  kPureCall,
  kPureCallReturns,
  kPrecreateDumpFile,
  kBreakpoint,
  kStackOverflowThreads,
  kWorkerBeforeInit,
  kHeapChurn,
  kLoaderLock,
  kFaultDuringDump,
  kBeforeDumpFaults,
  kAfterDumpFaults,
  kRuntimeAbort,
  kRuntimeInvalidParameter,
  kRuntimePureCall,
  kHeapCorruption,
  kFailFast,
  kGccPureVirtual,
  kMsvcCxxException,
  kAnnotationStorm,
  kHeapLockedFault,
  kAbortThreads,
  kUncaughtExceptionThreads,
  kRuntimeInvalidParameterThenFault,
  kFreeLibraryThenFault,
};

struct CrashKind {
  const wchar_t* name;
  Crash crash;
  bool needs_linked;
};

constexpr CrashKind kCrashKinds[] = {
    {L"none", Crash::kNone, false},
    {L"av-threads", Crash::kAccessViolationThreads, false},
    {L"breakpoint-then-av", Crash::kBreakpointThenAccessViolation, false},
    {L"invalid-parameter", Crash::kInvalidParameter, true},
    {L"purecall", Crash::kPureCall, true},
    {L"purecall-returns", Crash::kPureCallReturns, true},
    {L"precreate-dump-file", Crash::kPrecreateDumpFile, true},
    {L"breakpoint", Crash::kBreakpoint, false},
    {L"stack-overflow-threads", Crash::kStackOverflowThreads, false},
    {L"av-worker-before-init", Crash::kWorkerBeforeInit, false},
    {L"heap-churn", Crash::kHeapChurn, false},
    {L"loader-lock", Crash::kLoaderLock, false},
    {L"av-during-dump", Crash::kFaultDuringDump, false},
    {L"before-dump-faults", Crash::kBeforeDumpFaults, true},
    {L"after-dump-faults", Crash::kAfterDumpFaults, true},
    // Through --runtime's exports, as code built against that runtime calls them.
    {L"runtime-abort", Crash::kRuntimeAbort, false},
    {L"runtime-invalid-parameter", Crash::kRuntimeInvalidParameter, false},  // wcscpy_s overflow
    {L"runtime-purecall", Crash::kRuntimePureCall, false},                  // its _purecall
    {L"heap-corruption", Crash::kHeapCorruption, false},
    {L"fail-fast", Crash::kFailFast, false},
    // A real pure virtual call in g++ code: a base class's constructor
    // calls its own pure virtual through the vtable.
    {L"gcc-pure-virtual", Crash::kGccPureVirtual, false},
    // The exception an MSVC host's throw raises, with nobody to catch it.
    {L"msvc-cxx-exception", Crash::kMsvcCxxException, false},
    // --threads writers replace and remove annotations while the main
    // thread faults (crash_host_protocol.h names the values).
    {L"annotation-storm", Crash::kAnnotationStorm, false},
    // A fault with the process heap's lock taken, as heap corruption faults
    // inside the allocator.
    {L"heap-locked-av", Crash::kHeapLockedFault, false},
    // --threads threads calling abort(), or throwing where nobody catches,
    // at one moment.
    {L"abort-threads", Crash::kAbortThreads, false},
    {L"uncaught-exception-threads", Crash::kUncaughtExceptionThreads, false},
    // A runtime report the host's own handler survives, then a crash.
    {L"runtime-invalid-parameter-then-av", Crash::kRuntimeInvalidParameterThenFault, false},
    // The library freed without UnInitCrashModule, then a crash.
    {L"free-library-then-av", Crash::kFreeLibraryThenFault, false},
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

constexpr host_options::NamedValue<PriorFilter> kPriorFilters[] = {
    {L"none", PriorFilter::kNone},
    {L"search", PriorFilter::kSearch},
    {L"execute", PriorFilter::kExecute},
    {L"skip-breakpoint", PriorFilter::kSkipBreakpoint},
    {L"fault", PriorFilter::kFault},
    {L"fault-once", PriorFilter::kFaultOnce},
};

struct Options {
  // --dll, the first values, --crash with a plain fault, --help.
  host_options::CommonOptions common;
  // With --reinit-*: the values of the second initialisation.
  host_options::ModuleValues second;
  bool reinit = false;
  bool hex = false;
  // --plugin: a plugin that sets the module up in its DllMain.
  std::wstring plugin;
  PriorFilter prior_filter = PriorFilter::kNone;
  const CrashKind* crash = &kCrashKinds[0];  // when common.fault is null
  std::wstring wait_event;
  int threads = 8;
  Release release = Release::kEvent;
  int idle_threads = 0;
  LoaderLock loader;
  std::wstring runtime = L"msvcrt.dll";
  unsigned host_handlers = 0;
  bool no_module = false;
};

constexpr DWORD kWaitEventTimeoutMs = kSetupWaitMs;
constexpr int kMaxIdleThreads = 1000;

// Set once in main, before any fault; the filter reads it.
PriorFilter prior_filter_kind = PriorFilter::kNone;
volatile LONG prior_filter_calls = 0;

void Report(const char* key, const char* value) { AppendReportLine(report_path, key, value); }

LONG WINAPI HostFilter(EXCEPTION_POINTERS* exception) {
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  ReportNumber(kPriorFilterCode, code, true);
  const LONG call = InterlockedIncrement(&prior_filter_calls);
  switch (prior_filter_kind) {
    case PriorFilter::kExecute:
      return EXCEPTION_EXECUTE_HANDLER;
    case PriorFilter::kFault:
      crash::provoke::AccessViolation();
      return EXCEPTION_CONTINUE_SEARCH;
    case PriorFilter::kFaultOnce:
      if (call == 1) crash::provoke::AccessViolation();
      return EXCEPTION_CONTINUE_SEARCH;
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

// A number in [low, high].
bool ParseCount(const wchar_t* text, int low, int high, int& out) {
  return host_options::ParseInt(text, out) && out >= low && out <= high;
}

bool DecodeHexValues(host_options::ModuleValues& values) {
  for (std::wstring* text : {&values.vid, &values.cmd, &values.para, &values.dmpdir}) {
    if (!DecodeHexText(*text, *text)) return false;
  }
  return true;
}

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::wstring flag = argv[i];
    if (flag == L"--no-module") {
      options.no_module = true;
      continue;
    }
    Read read = host_options::ReadCommonOption(argc, argv, i, options.common);
    if (read == Read::kNotShared) {
      read = host_options::ReadModuleValue(argc, argv, i, L"--reinit-", options.second);
      if (read != Read::kNotShared) options.reinit = true;
    }
    if (read == Read::kBad) return false;
    if (read == Read::kRead) continue;
    std::wstring name = argv[i];
    if (name == L"--hex") {
      options.hex = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const wchar_t* value = argv[++i];
    if (name == L"--plugin") {
      options.plugin = value;
    } else if (name == L"--prior-filter") {
      const auto* filter = FindByName(kPriorFilters, value);
      if (filter == nullptr) return false;
      options.prior_filter = filter->value;
    } else if (name == L"--crash") {
      // Not one of the plain faults, which the shared options took.
      options.crash = FindByName(kCrashKinds, value);
      if (options.crash == nullptr) return false;
      options.common.fault = nullptr;
    } else if (name == L"--wait-event") {
      options.wait_event = value;
    } else if (name == L"--threads") {
      if (!ParseCount(value, 1, kMaxFaultingThreads, options.threads)) return false;
    } else if (name == L"--release") {
      const auto* release = FindByName(kReleases, value);
      if (release == nullptr) return false;
      options.release = release->value;
    } else if (name == L"--idle-threads") {
      if (!ParseCount(value, 0, kMaxIdleThreads, options.idle_threads)) return false;
    } else if (name == L"--loader-dll") {
      options.loader.dll = value;
    } else if (name == L"--loader-block") {
      std::wstring where = value;
      if (where != L"process" && where != L"thread") return false;
      options.loader.block_on_thread = where == L"thread";
    } else if (name == L"--loader-hold-ms") {
      int hold_ms = 0;
      if (!ParseCount(value, 0, INT_MAX, hold_ms)) return false;
      options.loader.hold_ms = value;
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
  if (options.hex && !(DecodeHexValues(options.common.values) &&
                       (!options.reinit || DecodeHexValues(options.second)))) {
    return false;
  }
  return true;
}

// The module's two entry points, bound from the library or linked in.
using Module = ModuleEntryPoints;

// A plugin's load and unload stand for the two entry points: the plugin
// calls them in its DllMain.
std::wstring plugin_path;
HMODULE plugin = nullptr;

int __cdecl LoadPlugin(int pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
                       const wchar_t* dmpdir) {
  SetEnvironmentVariableW(plugin_dll::kPidVariable, std::to_wstring(pid).c_str());
  SetEnvironmentVariableW(plugin_dll::kVidVariable, vid);
  SetEnvironmentVariableW(plugin_dll::kCmdVariable, cmd);
  SetEnvironmentVariableW(plugin_dll::kParaVariable, para);
  SetEnvironmentVariableW(plugin_dll::kDmpDirVariable, dmpdir);
  const ULONGLONG start = GetTickCount64();
  plugin = LoadLibraryW(plugin_path.c_str());
  ReportNumber(kPluginLoadMs, static_cast<unsigned long>(GetTickCount64() - start), false);
  if (plugin == nullptr) return -1;
  const auto set_up = reinterpret_cast<plugin_dll::PluginSetUpFn>(
      reinterpret_cast<void*>(GetProcAddress(plugin, plugin_dll::kSetUpExport)));
  if (set_up == nullptr) return -1;
  unsigned setup_ms = 0;
  const int result = set_up(&setup_ms);
  ReportNumber(kPluginSetUpMs, setup_ms, false);
  return result;
}

int __cdecl FreePlugin() {
  const ULONGLONG start = GetTickCount64();
  FreeLibrary(plugin);
  ReportNumber(kPluginFreeMs, static_cast<unsigned long>(GetTickCount64() - start), false);
  return 0;
}

unsigned long BindModule(const Options& options, Module& module) {
  if (!options.plugin.empty()) {
    plugin_path = options.plugin;
    module.init = LoadPlugin;
    module.uninit = FreePlugin;
    return 0;
  }
#if defined(CRASH_HOST_LINKED)
  module.init = InitCrashModule;
  module.uninit = UnInitCrashModule;
  module.set_annotation = SetCrashAnnotation;
  module.add_attachment = AddCrashAttachment;
  return 0;
#else
  switch (BindModuleByPath(options.common.dll.c_str(), module)) {
    case ModuleBinding::kBound:
      return 0;
    case ModuleBinding::kNoLibrary:
      return kExitNoLibrary;
    default:
      return kExitNoExports;
  }
#endif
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

void FaultOnMain(Fault fault) {
  ReportCrashThread();
  crash::provoke::Provoke(fault);
}

// True only if the call came back, which it never does.
bool CallPureVirtual() {
  pure_virtual::Square square;
  return square.area >= 0;
}

// The code and the first parameter (the frame handler's version) of
// MSVC's C++ exceptions.
constexpr DWORD kMsvcCxxExceptionCode = 0xE06D7363;
constexpr ULONG_PTR kMsvcCxxExceptionMagic = 0x19930520;

void RaiseMsvcCxxException() {
  ReportNumber(kCrashThread, GetCurrentThreadId(), false);
  const ULONG_PTR parameters[3] = {kMsvcCxxExceptionMagic, 0, 0};
  RaiseException(kMsvcCxxExceptionCode, EXCEPTION_NONCONTINUABLE, 3, parameters);
}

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
  ReportCrashThread();
  // The runtime reports every invalid parameter without details.
  hook(nullptr, nullptr, nullptr, 0, 0);
  return kExitSurvived;
}

unsigned long CallPureCallHook(bool expect_return) {
  LeaveFirstInterception();
  _purecall_handler hook = CurrentPureCallHook();
  if (hook == nullptr) return kExitNoHook;
  ReportCrashThread();
  hook();
  if (!expect_return) return kExitSurvived;
  bool hooks_back = _get_invalid_parameter_handler() == crash::OnInvalidParameter &&
                    CurrentPureCallHook() == crash::OnPureCall &&
                    CurrentExceptionFilter() == crash::OnUnhandledException &&
                    crash::HandlerStackGuard::Depth() == 0;
  Report(kHooks, hooks_back ? "module" : "other");
  return hooks_back ? kExitHooksBack : kExitHooksWrong;
}

// Which of its two modes the module's handler chose at initialisation.
void ReportMode() {
  crash::CrashHandler* handler = crash::ProcessModule().handler();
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
  crash::CrashHandler* handler = crash::ProcessModule().handler();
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

DWORD WINAPI AnnotateForever(LPVOID parameter) {
  const Module& module = *static_cast<const Module*>(parameter);
  const std::wstring first(kStormFirstUnits, kStormFirstUnit);
  const std::wstring second(kStormSecondUnits, kStormSecondUnit);
  for (;;) {
    module.set_annotation(kStormKey, first.c_str());
    module.set_annotation(kFlickerKey, kFlickerValue);
    module.set_annotation(kStormKey, second.c_str());
    module.set_annotation(kFlickerKey, nullptr);
  }
}

unsigned long FaultWhileAnnotating(const Module& module, int threads) {
  if (module.set_annotation == nullptr) return kExitSetupFailed;
  for (int i = 0; i < threads; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, AnnotateForever, const_cast<Module*>(&module), 0,
                                 nullptr);
    if (thread == nullptr) return kExitSetupFailed;
    CloseHandle(thread);
  }
  // Long enough for every writer to be under way.
  Sleep(kStormLeadMs);
  FaultOnMain(Fault::kAccessViolation);
  return kExitSurvived;
}

// The values the module was initialised with last.
const host_options::ModuleValues& LastValues(const Options& options) {
  return options.reinit ? options.second : options.common.values;
}

// Returns the host's exit code when the fault did not end the process.
unsigned long Provoke(Crash crash, const Module& module, const Options& options,
                      EarlyFault& early) {
  switch (crash) {
    case Crash::kNone:
      if (module.uninit != nullptr) module.uninit();
      return kExitFinished;
    case Crash::kAccessViolationThreads:
      return FaultTogether(options.threads, options.release, Fault::kAccessViolation);
    case Crash::kStackOverflowThreads:
      return FaultTogether(options.threads, options.release, Fault::kStackOverflow);
    case Crash::kBreakpoint:
      FaultOnMain(Fault::kBreakpoint);
      return kExitSurvived;
    case Crash::kWorkerBeforeInit:
      return early.Release();
    case Crash::kHeapChurn:
      return FaultWhileHeapChurns(options.threads);
    case Crash::kLoaderLock:
      return FaultWhileLoaderLockHeld(options.loader);
    case Crash::kFaultDuringDump:
      return FaultDuringDump(LastValues(options).dmpdir);
    case Crash::kBreakpointThenAccessViolation:
      crash::provoke::Breakpoint();
      FaultOnMain(Fault::kAccessViolation);
      return kExitSurvived;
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
      CallPureVirtual();
      return kExitSurvived;
    case Crash::kMsvcCxxException:
      RaiseMsvcCxxException();
      return kExitSurvived;
    case Crash::kAnnotationStorm:
      return FaultWhileAnnotating(module, options.threads);
    case Crash::kHeapLockedFault:
      if (!HeapLock(GetProcessHeap())) return kExitSetupFailed;
      FaultOnMain(Fault::kAccessViolation);
      return kExitSurvived;
    case Crash::kAbortThreads:
      return FaultTogether(options.threads, options.release, Fault::kAbort);
    case Crash::kUncaughtExceptionThreads:
      return FaultTogether(options.threads, options.release, Fault::kUncaughtException);
    case Crash::kRuntimeInvalidParameterThenFault: {
      const unsigned long survived = CallRuntime(Crash::kRuntimeInvalidParameter);
      if (survived != kExitSurvived) return survived;
      FaultOnMain(Fault::kAccessViolation);
      return kExitSurvived;
    }
    case Crash::kFreeLibraryThenFault: {
      HMODULE library = GetModuleHandleW(host_options::kLibraryName);
      if (library == nullptr || !FreeLibrary(library)) return kExitSetupFailed;
      FaultOnMain(Fault::kAccessViolation);
      return kExitSurvived;
    }
#if defined(CRASH_HOST_LINKED)
    case Crash::kInvalidParameter:
      return CallInvalidParameterHook();
    case Crash::kPureCall:
      return CallPureCallHook(false);
    case Crash::kPureCallReturns:
      return CallPureCallHook(true);
    case Crash::kPrecreateDumpFile:
      return PrecreateDumpFileThenFault();
    case Crash::kBeforeDumpFaults:
      return FaultInDumpCallback(true);
    case Crash::kAfterDumpFaults:
      return FaultInDumpCallback(false);
#else
    case Crash::kInvalidParameter:
    case Crash::kPureCall:
    case Crash::kPureCallReturns:
    case Crash::kPrecreateDumpFile:
    case Crash::kBeforeDumpFaults:
    case Crash::kAfterDumpFaults:
      break;
#endif
  }
  return kExitNeedsLinked;
}

void PrintUsage(std::FILE* out) {
  std::fputs(kUsage, out);
  std::fputs("KIND: ", out);
  host_options::PrintNames(out, host_options::kFaultKinds);
  std::fputs(", ", out);
  host_options::PrintNames(out, kCrashKinds);
  std::fputs("\n", out);
}

// A plain fault of every host, or one of this host's own kinds.
unsigned long ProvokeAny(Crash crash, const Module& module, const Options& options,
                         EarlyFault& early) {
  if (options.common.fault != nullptr) {
    return host_options::ProvokeFault(*options.common.fault, ReportCrashThread) ? kExitSurvived
                                                                                : kExitSetupFailed;
  }
  return Provoke(crash, module, options, early);
}

// Initialises the module with `values` and reports the result.
bool Initialise(const Module& module, const host_options::ModuleValues& values) {
  const int result = host_options::InitModule(module, values);
  ReportNumber(kInitResult, static_cast<unsigned long>(result), false);
  return result == 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  Options options;
  options.common.values.vid = L"1.0";
  options.second.vid = L"1.0";
  bool parsed = argv != nullptr && ParseOptions(argc, argv, options);
  if (argv != nullptr) LocalFree(argv);
  if (options.common.help) {
    PrintUsage(stdout);
    return 0;
  }
  if (!parsed) {
    std::fputs("crash_host: bad arguments\n", stderr);
    PrintUsage(stderr);
    return static_cast<int>(kExitUsage);
  }
  const Crash crash = options.common.fault != nullptr ? Crash::kNone : options.crash->crash;
#if !defined(CRASH_HOST_LINKED)
  if (options.common.fault == nullptr && options.crash->needs_linked)
    return static_cast<int>(kExitNeedsLinked);
#endif
  if (options.common.dll.empty())
    options.common.dll = host_options::BesideExe(host_options::kLibraryName);
  for (host_options::ModuleValues* values : {&options.common.values, &options.second})
    host_options::CompleteModuleValues(*values, kDefaultReporterName);

  ReportNumber(kMainThread, GetCurrentThreadId(), false);
  // The host's runtime and its own handlers come first, as in a host that
  // sets the module up once it runs.
  if (!LoadHostRuntime(options.runtime)) return static_cast<int>(kExitNoRuntime);
  const unsigned long handlers = InstallHostHandlers(options.host_handlers);
  if (handlers != 0) return static_cast<int>(handlers);

  prior_filter_kind = options.prior_filter;
  if (options.prior_filter != PriorFilter::kNone) SetUnhandledExceptionFilter(HostFilter);

  // A thread that exists before the module does.
  EarlyFault early;
  if (crash == Crash::kWorkerBeforeInit && !early.Start())
    return static_cast<int>(kExitSetupFailed);

  Module module;
  // What the same host does on its own, to compare the module's host with.
  if (options.no_module) return static_cast<int>(ProvokeAny(crash, module, options, early));
  const unsigned long bound = BindModule(options, module);
  if (bound != 0) return static_cast<int>(bound);

  if (!host_options::SetAnnotations(module, options.common))
    return static_cast<int>(kExitAnnotationRefused);
  if (!Initialise(module, options.common.values)) return static_cast<int>(kExitInitFailed);
  if (options.reinit) {
    module.uninit();
    if (!Initialise(module, options.second)) return static_cast<int>(kExitInitFailed);
  }
  if (!host_options::AddAttachments(module, options.common))
    return static_cast<int>(kExitAnnotationRefused);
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

  return static_cast<int>(ProvokeAny(crash, module, options, early));
}
