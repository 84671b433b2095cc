// The crash handler: its two modes, set up once at construction, the
// handler thread of the in-process mode and the dump dispatch every crash
// goes through.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "dump/dump_name.h"
#include "dump/dump_writer.h"
#include "handler/interception.h"
#include "handler/loader_lock.h"
#include "records/annotation_table.h"
#include "records/assertion_info.h"
#include "records/client_info.h"
#include "server_client/server_client.h"
#include "win/win.h"

namespace crash {

using BeforeDumpCallback = bool (*)(void* argument, EXCEPTION_POINTERS* exception,
                                    const AssertionInfo* assertion);
using AfterDumpCallback = bool (*)(const wchar_t* dump_dir, const wchar_t* dump_id,
                                   void* argument, EXCEPTION_POINTERS* exception,
                                   const AssertionInfo* assertion, bool succeeded);
using UuidCreateFn = long(WINAPI*)(void* uuid);

// How long teardown lets the handler thread return by itself before it
// falls back to terminating it. An idle thread returns within milliseconds;
// the bound is generous because a thread terminated while it is still
// starting or already ending takes the loader lock with it, and under a
// loaded machine a thread's start alone has taken over a second.
constexpr DWORD kHandlerThreadStopMs = 10000;
constexpr SIZE_T kHandlerThreadStackBytes = 65536;

class CrashHandler {
 public:
  // Never fails: whatever cannot be set up leaves a handler that works as
  // far as it can. `table` may be null.
  CrashHandler(const wchar_t* dump_dir, const ClientInfoTable* table);
  ~CrashHandler();
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  // The road of a crash or runtime error on the thread it happened on:
  // out-of-process the dispatch runs right here, in-process it is handed to
  // the handler thread. True when the dump was made.
  bool RequestDump(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion);

  // In-process: the crashing thread's side of a dump request.
  bool HandOffToHandlerThread(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion);

  // The callbacks, the server's or the module's own writer and the bug
  // reporter, for one crash.
  bool DispatchDump(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion,
                    DWORD requester_thread_id);

  bool IsOutOfProcess() const { return static_cast<bool>(server_client_); }
  // The fixed in-process location (empty out-of-process).
  const DumpLocation& location() const { return location_; }

  // A host's own say before and after every dump; both may be null.
  void SetDumpCallbacks(BeforeDumpCallback before, AfterDumpCallback after, void* argument);
  // The table whose annotations every dump carries: held still while a
  // dump is made; in-process the stream is composed from it into storage
  // prepared here, so that a crash allocates nothing (out of process the
  // server reads the host's table itself).
  void SetAnnotations(AnnotationTable* table);
  // Breakpoints and single steps are dumped too when set.
  void SetDumpDebugEvents(bool dump) { dump_debug_events_ = dump; }
  bool dump_debug_events() const { return dump_debug_events_; }

  LPTOP_LEVEL_EXCEPTION_FILTER prior_exception_filter() const { return prior_exception_filter_; }
  InvalidParameterHook prior_invalid_parameter_handler() const {
    return prior_invalid_parameter_handler_;
  }
  PureCallHook prior_purecall_handler() const { return prior_purecall_handler_; }

 private:
  friend class CrashHandlerTesting;

  // The fields a crashing thread hands the handler thread, and its answer.
  // Written only under request_lock_, between the two signals.
  struct HandOff {
    DWORD thread_id = 0;
    EXCEPTION_POINTERS* exception = nullptr;
    const AssertionInfo* assertion = nullptr;
    bool result = false;
  };

  void SetUpInProcess(const wchar_t* dump_dir, const ClientInfoTable* table);
  void StopHandlerThread();
  void StartBugReporter() const;
  InProcessDumpSetup DumpSetup() {
    return {write_dump_, minidump_flags_, location_.dump_file_path_text, &extra_memory_,
            symbol_options_};
  }
  static DWORD WINAPI RunHandlerThread(LPVOID handler);

  // Both modes.
  BeforeDumpCallback before_dump_callback_ = nullptr;
  AfterDumpCallback after_dump_callback_ = nullptr;
  void* callback_argument_ = nullptr;
  bool dump_debug_events_ = false;
  MINIDUMP_TYPE minidump_flags_ = MiniDumpNormal;
  std::unique_ptr<CrashServerClient> server_client_;
  uint32_t hook_mask_ = kHookExceptionFilter;
  LPTOP_LEVEL_EXCEPTION_FILTER prior_exception_filter_ = nullptr;
  InvalidParameterHook prior_invalid_parameter_handler_ = nullptr;
  PureCallHook prior_purecall_handler_ = nullptr;

  // In-process only, all prepared at set-up.
  DumpLocation location_;  // dump_dir, dump_id, dump_file_path and their texts
  const ClientInfoEntry* info_entries_ = nullptr;
  int32_t info_count_ = 0;
  UniqueLibrary dump_library_;
  MiniDumpWriteDumpFn write_dump_ = nullptr;
  SymbolOptionCalls symbol_options_;
  UniqueLibrary uuid_library_;
  UuidCreateFn create_uuid_ = nullptr;
  LoaderLockCalls loader_lock_;
  MemoryRegionList extra_memory_;
  AnnotationTable* annotations_ = nullptr;
  std::unique_ptr<uint8_t[]> annotation_stream_;
  std::optional<CriticalSection> request_lock_;
  UniqueHandle start_signal_;
  UniqueHandle done_signal_;
  UniqueHandle handler_thread_;
  volatile LONG stopping_ = 0;
  HandOff hand_off_;
};

}  // namespace crash
