// The crash handler: its two modes, the process-wide stack of installed
// handlers, the interception of unhandled exceptions and runtime errors,
// the handler thread and the dump dispatch every crash goes through.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "dump/dump.h"
#include "handler/assertion_info.h"
#include "module/module.h"
#include "server_client/server_client.h"
#include "win/win.h"

namespace crash {

using BeforeDumpCallback = bool (*)(void* argument, EXCEPTION_POINTERS* exception,
                                    const AssertionInfo* assertion);
using AfterDumpCallback = bool (*)(const wchar_t* dump_dir, const wchar_t* dump_id,
                                   void* argument, EXCEPTION_POINTERS* exception,
                                   const AssertionInfo* assertion, bool succeeded);
using UuidCreateFn = long(WINAPI*)(void* uuid);
using InvalidParameterHook = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                                            unsigned int, uintptr_t);
using PureCallHook = void(__cdecl*)();
using LockLoaderFn = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using UnlockLoaderFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

enum HookFlags : uint32_t {
  kHookExceptionFilter = 1,
  kHookInvalidParameter = 2,
  kHookPureCall = 4,
};

// How long teardown lets the handler thread return by itself before it
// falls back to terminating it. An idle thread returns within milliseconds;
// the bound is generous because a thread terminated while it is still
// starting or already ending takes the loader lock with it, and under a
// loaded machine a thread's start alone has taken over a second.
constexpr DWORD kHandlerThreadStopMs = 10000;
constexpr SIZE_T kHandlerThreadStackBytes = 65536;
// The system's writer needs the loader lock. A thread that holds it for good
// (one stuck in a DllMain, or the crashing thread itself) would keep the dump
// and the crashing process waiting for ever, so the handler thread tries for
// this long and then gives the dump up.
constexpr DWORD kLoaderLockWaitMs = 5000;
constexpr DWORD kLoaderLockPollMs = 10;
constexpr LONG kVerdictExecuteHandler = EXCEPTION_EXECUTE_HANDLER;
constexpr LONG kVerdictContinueSearch = EXCEPTION_CONTINUE_SEARCH;

class CrashHandler {
 public:
  // Never fails: whatever cannot be set up leaves a handler that works as
  // far as it can. `table` may be null.
  CrashHandler(const wchar_t* dump_dir, const ClientInfoTable* table);
  ~CrashHandler();
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  // In-process: the crashing thread's side of a dump request.
  bool HandOffToHandlerThread(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion);

  InProcessDumpSetup DumpSetup() { return {write_dump, minidump_flags, location.dump_file_path_text, &extra_memory}; }

  // Fields, in the order of the design. The interception, the runtime-error
  // handlers and the tests read them.
  BeforeDumpCallback before_dump_callback = nullptr;
  AfterDumpCallback after_dump_callback = nullptr;
  void* callback_argument = nullptr;
  std::unique_ptr<CrashServerClient> server_client;
  DumpLocation location;  // dump_dir, dump_id, dump_file_path and their texts
  const ClientInfoEntry* info_entries = nullptr;
  int32_t info_count = 0;
  UniqueLibrary dump_library;
  MiniDumpWriteDumpFn write_dump = nullptr;
  MINIDUMP_TYPE minidump_flags = MiniDumpNormal;
  UniqueLibrary uuid_library;
  UuidCreateFn create_uuid = nullptr;
  // In-process only: the loader lock's own calls, bound at set-up since
  // binding them at crash time would itself need the lock.
  LockLoaderFn lock_loader = nullptr;
  UnlockLoaderFn unlock_loader = nullptr;
  uint32_t hook_mask = kHookExceptionFilter;
  LPTOP_LEVEL_EXCEPTION_FILTER prior_exception_filter = nullptr;
  InvalidParameterHook prior_invalid_parameter_handler = nullptr;
  PureCallHook prior_purecall_handler = nullptr;
  UniqueHandle handler_thread;
  volatile LONG stopping = 0;
  std::optional<CriticalSection> request_lock;
  UniqueHandle start_signal;
  UniqueHandle done_signal;
  DWORD request_thread_id = 0;
  EXCEPTION_POINTERS* request_exception = nullptr;
  const AssertionInfo* request_assertion = nullptr;
  bool request_result = false;
  bool dump_debug_events = false;
  MemoryRegionList extra_memory;

 private:
  void SetUpInProcess(const wchar_t* dump_dir, const ClientInfoTable* table);
  void StopHandlerThread();
};

// Scoped selection of the acting handler during an interception: holds
// handler_stack_lock and puts the selected handler's prior runtime hooks in
// place; leaving installs the module's three hooks again. The exception
// filter stays the module's during the dispatch: another thread that crashes
// meanwhile waits for the lock (and the end of the process) instead of
// reaching a prior filter that would end the process under the dump being
// written. handler() is null when no handler could be selected (nothing is
// then changed): every handler is dispatching already, none is installed, or
// this is a handler thread inside its dispatch, which must not wait for the
// lock its requester holds.

class HandlerStackGuard {
 public:
  HandlerStackGuard();
  ~HandlerStackGuard();
  HandlerStackGuard(const HandlerStackGuard&) = delete;
  HandlerStackGuard& operator=(const HandlerStackGuard&) = delete;
  CrashHandler* handler() const { return handler_; }

 private:
  CrashHandler* handler_ = nullptr;
};

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception);
void __cdecl OnInvalidParameter(const wchar_t* expression, const wchar_t* function,
                                const wchar_t* file, unsigned int line, uintptr_t reserved);
void __cdecl OnPureCall();

DWORD WINAPI RunHandlerThread(LPVOID handler);

// Marks the calling handler thread as dispatching for its scope.
class HandlerThreadDispatch {
 public:
  HandlerThreadDispatch();
  ~HandlerThreadDispatch();
  HandlerThreadDispatch(const HandlerThreadDispatch&) = delete;
  HandlerThreadDispatch& operator=(const HandlerThreadDispatch&) = delete;
};

// Holds the loader lock for a scope when it can be had within
// kLoaderLockWaitMs; held() is false otherwise. Without the lock's calls
// (another platform) it counts as held.
class LoaderLockHold {
 public:
  LoaderLockHold(LockLoaderFn lock, UnlockLoaderFn unlock);
  ~LoaderLockHold();
  LoaderLockHold(const LoaderLockHold&) = delete;
  LoaderLockHold& operator=(const LoaderLockHold&) = delete;
  bool held() const { return held_; }

 private:
  UnlockLoaderFn unlock_ = nullptr;
  ULONG_PTR cookie_ = 0;
  bool held_ = false;
  bool owns_ = false;
};
bool DispatchDump(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion,
                  CrashHandler& handler, DWORD requester_thread_id);

// The four client texts the bug reporter is started with, looked up by exact
// name in table order (the last entry of a name wins); fixed buffers, since
// this runs on the crash path.
struct ReporterTexts {
  wchar_t cmd[kValueUnits];
  wchar_t para[kValueUnits];
  wchar_t pid[kValueUnits];
  wchar_t vid[kValueUnits];
};
void GatherReporterTexts(const ClientInfoEntry* entries, int32_t count, ReporterTexts& texts);

// Fills an AssertionInfo the way the runtime-error handlers do: zeroed, the
// three texts with "%s" cut to 127 units ("(null)" for null), line and type.
void FillAssertionInfo(AssertionInfo& info, const wchar_t* expression, const wchar_t* function,
                       const wchar_t* file, uint32_t line, uint32_t type);

// For tests: a look at the process-wide handler stack.
size_t HandlerStackSize();
bool HandlerStackExists();
CrashHandler* HandlerStackAt(size_t index);
int32_t HandlerStackDepth();
int32_t HandlerInstances();
bool HandlerStackLockExists();

}  // namespace crash
