// crash_host: the host the end-to-end tests start. Built twice from this one
// source: crash_host.exe loads crash_module.dll by path and uses only its
// exports, as a real application does; crash_host_linked.exe links the
// module's library and calls it directly, because the runtime's error hooks
// are reachable only from code linked into the same module.
//
//   --dll PATH           the library to load (default: next to the exe)
//   --plugin PATH        instead: load this plugin (plugin_dll), which sets the
//                        module up in its DllMain with the values given here,
//                        and, for --crash none, free it again; both timed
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
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "append_whole.h"
#include "crash_host_protocol.h"
#include "crash_module.h"
#include "crash_provocations.h"
#include "module_binding.h"
#include "plugin_protocol.h"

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
  std::wstring plugin;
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
};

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
    } else if (name == L"--plugin") {
      options.plugin = value;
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

#if defined(CRASH_HOST_LINKED)
void Report(const char* key, const char* value) { AppendReportLine(report_path, key, value); }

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
      module.uninit();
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
  Options options;
  bool parsed = argv != nullptr && ParseOptions(argc, argv, options);
  if (argv != nullptr) LocalFree(argv);
  if (!parsed) {
    std::fputs("crash_host: bad arguments (see the comment at the top of crash_host.cpp)\n",
               stderr);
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
  Module module;
  unsigned long bound = BindModule(options, module);
  if (bound != 0) return static_cast<int>(bound);

  prior_filter_kind = options.prior_filter;
  if (options.prior_filter != PriorFilter::kNone) SetUnhandledExceptionFilter(HostFilter);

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
