// sample_host: an application as a user would write it. It loads
// crash_module.dll by path, initialises it with sample_reporter.exe as bug
// reporter and then crashes the way it is told.
//
//   sample_host.exe --dmpdir DIR [--crash KIND] [--dll PATH] [--pid N]
//                   [--vid TEXT] [--para TEXT]
//
// KIND: av-worker (default), av-main, stack-overflow, divide-by-zero,
// illegal-instruction, abort, uncaught-exception (thrown on a worker thread).
// Exit codes: 2 bad arguments, 3 no library (and abort()'s own), 4 no
// exports, 5 InitCrashModule refused, 6 the fault did not end the process;
// otherwise the crash's own (the exception code).
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "crash_module.h"
#include "crash_provocations.h"
#include "module_binding.h"

namespace {

using crash::provoke::Fault;

constexpr int kExitUsage = 2;
constexpr int kExitNoLibrary = 3;
constexpr int kExitNoExports = 4;
constexpr int kExitInitRejected = 5;
constexpr int kExitSurvived = 6;

constexpr wchar_t kLibraryName[] = L"crash_module.dll";
constexpr wchar_t kReporterName[] = L"sample_reporter.exe";

struct CrashKind {
  const wchar_t* name;
  Fault fault;
  bool on_worker;
};

constexpr CrashKind kCrashKinds[] = {
    {L"av-worker", Fault::kAccessViolation, true},
    {L"av-main", Fault::kAccessViolation, false},
    {L"stack-overflow", Fault::kStackOverflow, false},
    {L"divide-by-zero", Fault::kDivideByZero, false},
    {L"illegal-instruction", Fault::kIllegalInstruction, false},
    {L"abort", Fault::kAbort, false},
    {L"uncaught-exception", Fault::kUncaughtException, true},
};

constexpr char kUsage[] =
    "usage: sample_host --dmpdir DIR [--crash av-worker|av-main|stack-overflow|divide-by-zero|"
    "illegal-instruction|abort|uncaught-exception] [--dll PATH] [--pid N] [--vid TEXT] "
    "[--para TEXT]\n";

struct Options {
  std::wstring dll;
  std::wstring dmpdir;
  const CrashKind* crash = &kCrashKinds[0];
  int pid = 0;
  std::wstring vid = L"1.0.0-demo";
  std::wstring para = L"lang=en mode=demo";
};

std::wstring ExeDirectory() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, length);
  size_t slash = dir.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring(L".") : dir.substr(0, slash);
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return out;
  out.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], bytes, nullptr, nullptr);
  out.pop_back();
  return out;
}

const CrashKind* FindCrashKind(const wchar_t* name) {
  for (const CrashKind& kind : kCrashKinds) {
    if (std::wcscmp(kind.name, name) == 0) return &kind;
  }
  return nullptr;
}

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::wstring name = argv[i];
    if (i + 1 >= argc) return false;
    const wchar_t* value = argv[++i];
    if (name == L"--dll") {
      options.dll = value;
    } else if (name == L"--dmpdir") {
      options.dmpdir = value;
    } else if (name == L"--crash") {
      options.crash = FindCrashKind(value);
      if (options.crash == nullptr) return false;
    } else if (name == L"--pid") {
      options.pid = static_cast<int>(std::wcstol(value, nullptr, 10));
    } else if (name == L"--vid") {
      options.vid = value;
    } else if (name == L"--para") {
      options.para = value;
    } else {
      return false;
    }
  }
  return !options.dmpdir.empty();
}

DWORD WINAPI CrashOnWorker(LPVOID fault) {
  crash::provoke::Provoke(*static_cast<const Fault*>(fault));
  return 0;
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
    std::fputs("sample_host: bad arguments\n", stderr);
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::wstring exe_dir = ExeDirectory();
  if (options.dll.empty()) options.dll = exe_dir + L"\\" + kLibraryName;
  if (options.pid == 0) options.pid = static_cast<int>(GetCurrentProcessId());
  std::wstring reporter = exe_dir + L"\\" + kReporterName;

  ModuleEntryPoints module;
  const ModuleBinding binding = BindModuleByPath(options.dll.c_str(), module);
  if (binding == ModuleBinding::kNoLibrary) {
    std::fprintf(stderr, "sample_host: cannot load %s (error %lu)\n", Narrow(options.dll).c_str(),
                 GetLastError());
    return kExitNoLibrary;
  }
  if (binding == ModuleBinding::kNoExports) {
    std::fputs("sample_host: the library lacks InitCrashModule or UnInitCrashModule\n", stderr);
    return kExitNoExports;
  }
  const InitCrashModuleFn init = module.init;
  const UnInitCrashModuleFn uninit = module.uninit;
  int result = init(options.pid, options.vid.c_str(), reporter.c_str(), options.para.c_str(),
                    options.dmpdir.c_str());
  if (result != 0) {
    std::fprintf(stderr, "sample_host: InitCrashModule returned %d\n", result);
    return kExitInitRejected;
  }

  std::printf(
      "sample_host: crash module initialised (pid=%d, version=%s, dumps in %s); "
      "provoking %s now\n",
      options.pid, Narrow(options.vid).c_str(), Narrow(options.dmpdir).c_str(),
      Narrow(options.crash->name).c_str());
  std::fflush(stdout);

  Fault fault = options.crash->fault;
  if (options.crash->on_worker) {
    HANDLE worker = CreateThread(nullptr, 0, CrashOnWorker, &fault, 0, nullptr);
    if (worker != nullptr) {
      WaitForSingleObject(worker, INFINITE);
      CloseHandle(worker);
    }
  } else {
    crash::provoke::Provoke(fault);
  }
  // Only reached when the fault did not end the process.
  uninit();
  std::fputs("sample_host: still running after the fault\n", stderr);
  return kExitSurvived;
}
