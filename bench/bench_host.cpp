// bench_host: a host that sets up a crash handler, optionally starts idle
// threads, and then either crashes or tears the handler down again. The
// handler is one of
//   module         crash_module.dll, loaded by name, its imports redirected
//                  to the counting stand-ins of module_hooks.h
//   bare           the bare platform in-process, as a competent engineer
//                  would write it: the host's own filter hands the exception
//                  to a thread it created in advance, which calls
//                  MiniDumpWriteDump (bound at start-up, with
//                  SYMOPT_DEFERRED_LOADS set, as the module defers them) into
//                  a new file
//   bare-plain     the same with dbghelp's default symbol options, a control:
//                  what the option alone is worth
//   bare-oop       the bare platform out-of-process: bare_server dumps it
// The bare kinds take controls that add one of the module's differences at a
// time: --load LIBRARY loads a library and leaves it unused (the module's
// DLL, the rpcrt4.dll it loads); --module-like-call passes the module's user
// stream and a callback like its own to the same call.
//
// bench_host --kind KIND --action crash|setup --record NAME --run ID
//            --dump-dir DIR [--threads N] [--reporter PATH] [--load LIBRARY]...
//            [--module-like-call]
#include <windows.h>
#include <dbghelp.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "bare_protocol.h"
#include "bench_record.h"
#include "crash_module.h"
#include "dump/dump_format.h"
#include "module_hooks.h"

namespace {

using bench::BenchRecord;
using bench::Now;

constexpr int kExitUsage = 2;
constexpr int kExitSetupFailed = 3;
constexpr int kExitSurvived = 4;
constexpr int kExitThreadsFailed = 5;
constexpr int kModulePid = 4711;
constexpr wchar_t kModuleVersion[] = L"bench";
constexpr SIZE_T kIdleThreadStackBytes = 64 * 1024;
constexpr int kMaxThreads = 1024;
constexpr DWORD kThreadsStartMs = 30000;

BenchRecord* record = nullptr;

// Times one call of the bare hosts' set-up or teardown, as module_hooks.cpp
// times the module's.
class Inside {
 public:
  Inside(int phase, bench::Inside kind) : phase_(phase), kind_(kind), start_(Now()) {}
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
  ~Inside() { record->inside[phase_][kind_] += Now() - start_; }

 private:
  int phase_;
  bench::Inside kind_;
  LONGLONG start_;
};

// ---- the bare in-process handler -------------------------------------------

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);
using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);

struct BareInProcess {
  crash::UniqueLibrary dbghelp;
  MiniDumpWriteDumpFn write_dump = nullptr;
  crash::UniqueHandle start;
  crash::UniqueHandle done;
  crash::UniqueHandle thread;
  volatile LONG stopping = 0;
  LPTOP_LEVEL_EXCEPTION_FILTER prior = nullptr;
  wchar_t path[MAX_PATH] = {};
  EXCEPTION_POINTERS* exception = nullptr;
  DWORD thread_id = 0;
  BOOL written = FALSE;
  bool module_like_call = false;
} bare;

// What the module adds to the same call, for the control that makes it too:
// its handler-info stream and a callback that accepts every module and thread.

BOOL CALLBACK AcceptEverything(PVOID, const PMINIDUMP_CALLBACK_INPUT input,
                               PMINIDUMP_CALLBACK_OUTPUT) {
  if (input == nullptr) return FALSE;
  switch (input->CallbackType) {
    case ModuleCallback:
    case ThreadCallback:
    case IncludeThreadCallback:
    case IncludeModuleCallback:
      return TRUE;
    default:
      return FALSE;
  }
}

DWORD WINAPI RunBareDumpThread(LPVOID) {
  for (;;) {
    WaitForSingleObject(bare.start.Get(), INFINITE);
    if (bare.stopping) return 0;
    crash::UniqueFile file(CreateFileW(bare.path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      MINIDUMP_EXCEPTION_INFORMATION info = {bare.thread_id, bare.exception, FALSE};
      crash::HandlerInfoStream handler_info = {
          crash::kWriterThreadValid | crash::kRequesterThreadValid, GetCurrentThreadId(),
          bare.thread_id};
      MINIDUMP_USER_STREAM stream = {crash::kHandlerInfoStreamType, sizeof(handler_info),
                                     &handler_info};
      MINIDUMP_USER_STREAM_INFORMATION streams = {1, &stream};
      MINIDUMP_CALLBACK_INFORMATION callback = {AcceptEverything, nullptr};
      record->dump_call_enter = Now();
      bare.written = bare.write_dump(GetCurrentProcess(), GetCurrentProcessId(), file.Get(),
                                     MiniDumpNormal, &info,
                                     bare.module_like_call ? &streams : nullptr,
                                     bare.module_like_call ? &callback : nullptr);
      record->dump_call_return = Now();
      file.Reset();
      record->dump_closed = Now();
    }
    ReleaseSemaphore(bare.done.Get(), 1, nullptr);
  }
}

LONG WINAPI BareFilter(EXCEPTION_POINTERS* exception) {
  bare.exception = exception;
  bare.thread_id = GetCurrentThreadId();
  ReleaseSemaphore(bare.start.Get(), 1, nullptr);
  WaitForSingleObject(bare.done.Get(), INFINITE);
  return bare.written ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

bool SetUpBare(const wchar_t* dump_dir, bool deferred_symbols, bool module_like_call) {
  bare.module_like_call = module_like_call;
  _snwprintf_s(bare.path, MAX_PATH, _TRUNCATE, L"%ls\\bare.dmp", dump_dir);
  {
    Inside timed(bench::kPhaseSetUp, bench::kInsideLoadDbghelp);
    bare.dbghelp.Reset(LoadLibraryW(L"dbghelp.dll"));
  }
  if (!bare.dbghelp) return false;
  bare.write_dump = bare.dbghelp.Bind<MiniDumpWriteDumpFn>("MiniDumpWriteDump");
  if (deferred_symbols) {
    if (auto set_options = bare.dbghelp.Bind<SymSetOptionsFn>("SymSetOptions")) {
      set_options(SYMOPT_DEFERRED_LOADS);
    }
  }
  bare.start.Reset(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  bare.done.Reset(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  {
    Inside timed(bench::kPhaseSetUp, bench::kInsideThreadStart);
    bare.thread.Reset(CreateThread(nullptr, 65536, RunBareDumpThread, nullptr, 0, nullptr));
  }
  bare.prior = SetUnhandledExceptionFilter(BareFilter);
  return bare.write_dump != nullptr && bare.start && bare.done && bare.thread;
}

void TearDownBare() {
  SetUnhandledExceptionFilter(bare.prior);
  InterlockedExchange(&bare.stopping, 1);
  ReleaseSemaphore(bare.start.Get(), 1, nullptr);
  {
    Inside timed(bench::kPhaseTearDown, bench::kInsideWaits);
    WaitForSingleObject(bare.thread.Get(), INFINITE);
  }
  bare.thread.Reset();
  bare.start.Reset();
  bare.done.Reset();
  Inside timed(bench::kPhaseTearDown, bench::kInsideFreeLibrary);
  bare.dbghelp.Reset();
}

// ---- the bare out-of-process client -----------------------------------------

struct BareOutOfProcess {
  bench::BareCrashFields fields = {};
  crash::UniqueHandle request;
  crash::UniqueHandle done;
  LPTOP_LEVEL_EXCEPTION_FILTER prior = nullptr;
} bare_oop;

LONG WINAPI BareOopFilter(EXCEPTION_POINTERS* exception) {
  bare_oop.fields.thread_id = GetCurrentThreadId();
  bare_oop.fields.exception_pointers =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(exception));
  record->request_signalled = Now();
  SetEvent(bare_oop.request.Get());
  const bool done =
      WaitForSingleObject(bare_oop.done.Get(), bench::kBareDumpTimeoutMs) == WAIT_OBJECT_0;
  record->done_seen = Now();
  return done ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

bool SetUpBareOop(const wchar_t* dump_dir) {
  wchar_t name[64];
  bench::BareEventName(name, GetCurrentProcessId(), L"request");
  bare_oop.request.Reset(CreateEventW(nullptr, FALSE, FALSE, name));
  bench::BareEventName(name, GetCurrentProcessId(), L"done");
  bare_oop.done.Reset(CreateEventW(nullptr, TRUE, FALSE, name));
  if (!bare_oop.request || !bare_oop.done) return false;

  crash::UniqueFile pipe;
  {
    Inside timed(bench::kPhaseSetUp, bench::kInsidePipeOpen);
    pipe.Reset(CreateFileW(bench::kBarePipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr));
  }
  if (!pipe) return false;
  bench::BareRegistration registration = {};
  registration.process_id = GetCurrentProcessId();
  registration.fields_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&bare_oop.fields));
  _snwprintf_s(registration.dump_path, MAX_PATH, _TRUNCATE, L"%ls\\bare-oop.dmp", dump_dir);
  bench::BareReply reply = {};
  DWORD bytes = 0;
  bool registered = false;
  {
    Inside timed(bench::kPhaseSetUp, bench::kInsideExchange);
    registered = WriteFile(pipe.Get(), &registration, sizeof(registration), &bytes, nullptr) &&
                 ReadFile(pipe.Get(), &reply, sizeof(reply), &bytes, nullptr) &&
                 bytes == sizeof(reply) && reply.accepted != 0;
  }
  pipe.Reset();
  if (!registered) return false;
  bare_oop.prior = SetUnhandledExceptionFilter(BareOopFilter);
  return true;
}

void TearDownBareOop() {
  SetUnhandledExceptionFilter(bare_oop.prior);
  bare_oop.request.Reset();
  bare_oop.done.Reset();
}

// ---- the module -------------------------------------------------------------

crash::UniqueLibrary module;
InitCrashModuleFn init_module = nullptr;
UnInitCrashModuleFn uninit_module = nullptr;

bool LoadModule() {
  module.Reset(LoadLibraryW(L"crash_module.dll"));
  if (!module) return false;
  bench::HookModuleImports(module.Get(), record);
  init_module = module.Bind<InitCrashModuleFn>("InitCrashModule");
  uninit_module = module.Bind<UnInitCrashModuleFn>("UnInitCrashModule");
  return init_module != nullptr && uninit_module != nullptr;
}

// ---- idle threads -----------------------------------------------------------

crash::UniqueHandle never_set;
crash::UniqueHandle all_started;
volatile LONG started_threads = 0;
LONG wanted_threads = 0;

DWORD WINAPI RunIdleThread(LPVOID) {
  if (InterlockedIncrement(&started_threads) == wanted_threads) SetEvent(all_started.Get());
  WaitForSingleObject(never_set.Get(), INFINITE);
  return 0;
}

// Starts `count` threads that wait for ever, and waits until each runs.
bool StartIdleThreads(int count) {
  if (count == 0) return true;
  wanted_threads = count;
  never_set.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  all_started.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (int i = 0; i < count; ++i) {
    crash::UniqueHandle thread(CreateThread(nullptr, kIdleThreadStackBytes, RunIdleThread,
                                            nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) return false;
  }
  return WaitForSingleObject(all_started.Get(), kThreadsStartMs) == WAIT_OBJECT_0;
}

// The time stamp and the faulting store, with nothing in between; both
// volatile, so that neither moves past the other.
void Crash() {
  volatile int* volatile nowhere = nullptr;
  *static_cast<volatile LONGLONG*>(&record->fault) = Now();
  *nowhere = 1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t* kind = bench::ArgumentAfter(argc, argv, L"--kind");
  const wchar_t* action = bench::ArgumentAfter(argc, argv, L"--action");
  const wchar_t* record_name = bench::ArgumentAfter(argc, argv, bench::kRecordArgument);
  const wchar_t* run = bench::ArgumentAfter(argc, argv, bench::kRunArgument);
  const wchar_t* dump_dir = bench::ArgumentAfter(argc, argv, L"--dump-dir");
  const wchar_t* threads_text = bench::ArgumentAfter(argc, argv, L"--threads");
  const wchar_t* reporter = bench::ArgumentAfter(argc, argv, L"--reporter");
  if (kind == nullptr || action == nullptr || record_name == nullptr || run == nullptr ||
      dump_dir == nullptr) {
    std::fputs("usage: bench_host --kind KIND --action crash|setup --record NAME --run ID "
               "--dump-dir DIR [--threads N] [--reporter PATH]\n",
               stderr);
    return kExitUsage;
  }
  crash::UniqueHandle section;
  record = bench::MapRecord(record_name, false, section);
  if (record == nullptr) return kExitUsage;
  const int threads = threads_text != nullptr ? _wtoi(threads_text) : 1;
  if (threads < 1 || threads > kMaxThreads) return kExitUsage;
  const bool crash = wcscmp(action, L"crash") == 0;
  const bool is_module = wcscmp(kind, L"module") == 0;
  const bool is_bare_oop = wcscmp(kind, L"bare-oop") == 0;

  // The reporter learns the record and the run through PARA.
  wchar_t para[256] = {};
  _snwprintf_s(para, 256, _TRUNCATE, L"%ls %ls %ls %ls", bench::kRecordArgument, record_name,
               bench::kRunArgument, run);

  if (is_module && !LoadModule()) return kExitSetupFailed;
  // A bare host with libraries loaded but unused (the module's DLL, say):
  // what their mere presence costs a dump.
  for (int i = 1; i + 1 < argc; ++i) {
    if (wcscmp(argv[i], L"--load") == 0 && LoadLibraryW(argv[i + 1]) == nullptr) {
      return kExitSetupFailed;
    }
  }

  bool set_up = false;
  record->setup_begin = Now();
  if (is_module) {
    bench::SetCounting(true);
    bench::SetPhase(bench::kPhaseSetUp);
    record->init_result = init_module(kModulePid, kModuleVersion, reporter, para, dump_dir);
    bench::SetPhase(bench::kNoPhase);
    bench::SetCounting(false);
    set_up = record->init_result == 0;
  } else if (is_bare_oop) {
    set_up = SetUpBareOop(dump_dir);
  } else {
    set_up = SetUpBare(dump_dir, wcscmp(kind, L"bare-plain") != 0,
                       bench::HasArgument(argc, argv, L"--module-like-call"));
  }
  record->setup_end = Now();
  record->setup_allocations = record->allocations;
  // The module confirms a registration with its second message to the pipe.
  if (is_module) record->out_of_process = record->pipe_writes >= 2 ? 1 : 0;
  if (is_bare_oop) record->out_of_process = 1;
  if (!set_up) return kExitSetupFailed;

  if (!crash) {
    record->teardown_begin = Now();
    if (is_module) {
      bench::SetPhase(bench::kPhaseTearDown);
      uninit_module();
      bench::SetPhase(bench::kNoPhase);
    } else if (is_bare_oop) {
      TearDownBareOop();
    } else {
      TearDownBare();
    }
    record->teardown_end = Now();
    return 0;
  }

  if (!StartIdleThreads(threads - 1)) return kExitThreadsFailed;
  if (is_module) bench::ArmCrashPath();
  Crash();
  return kExitSurvived;
}
