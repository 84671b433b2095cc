// The crash handler's construction and teardown, the handler thread, the
// hand-off to it and the dump dispatch.
#include "handler/crash_handler.h"

#include <cstdlib>
#include <new>

#include "dump/annotation_capture.h"
#include "dump/annotation_stream.h"
#include "handler/handler_stack.h"
#include "reporter/reporter.h"

namespace crash {

CrashHandler::CrashHandler(const wchar_t* dump_dir, const ClientInfoTable* table) {
  RetainHandlerStackLock();

  // The provisional client lives until the end of construction unless it
  // registers and becomes server_client_.
  std::unique_ptr<CrashServerClient> client(new (std::nothrow)
                                                CrashServerClient(table, minidump_flags_));
  if (client) {
    UniqueHandle pipe(client->OpenServerPipe());
    if (pipe && client->RegisterWithServer(pipe.Get())) server_client_ = std::move(client);
  }
  if (!server_client_) SetUpInProcess(dump_dir, table);

  extra_memory_.Append(MemoryRegion{0, 0});

  HandlerStackLock lock;
  if (PushHandler(this)) {
    prior_exception_filter_ = SetUnhandledExceptionFilter(OnUnhandledException);
  } else {
    // Off the stack no crash can select this handler; nothing to restore.
    hook_mask_ = 0;
  }
}

void CrashHandler::SetUpInProcess(const wchar_t* dump_dir, const ClientInfoTable* table) {
  if (table != nullptr) {
    info_entries_ = table->entries;
    info_count_ = table->count;
  }
  request_lock_.emplace();
  start_signal_.Reset(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  done_signal_.Reset(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  if (start_signal_ && done_signal_) {
    handler_thread_.Reset(
        CreateThread(nullptr, kHandlerThreadStackBytes, RunHandlerThread, this, 0, nullptr));
  }
  dump_library_.Reset(LoadLibraryW(L"dbghelp.dll"));
  write_dump_ = dump_library_.Bind<MiniDumpWriteDumpFn>("MiniDumpWriteDump");
  symbol_options_ = BindSymbolOptionCalls(dump_library_.Get());
  uuid_library_.Reset(LoadLibraryW(L"rpcrt4.dll"));
  create_uuid_ = uuid_library_.Bind<UuidCreateFn>("UuidCreate");
  loader_lock_ = BindLoaderLockCalls();

  CopyText(location_.dump_dir, kPathUnits, dump_dir != nullptr ? dump_dir : L"");
  location_.dump_dir_text = location_.dump_dir;
  SYSTEMTIME now;
  GetSystemTime(&now);
  ComputeDumpPath(location_, info_entries_, info_count_, now);
}

CrashHandler::~CrashHandler() {
  write_dump_ = nullptr;
  symbol_options_ = SymbolOptionCalls();
  dump_library_.Reset();
  create_uuid_ = nullptr;
  uuid_library_.Reset();

  {
    HandlerStackLock lock;
    if (hook_mask_ & kHookExceptionFilter) SetUnhandledExceptionFilter(prior_exception_filter_);
    if (hook_mask_ & kHookInvalidParameter)
      _set_invalid_parameter_handler(prior_invalid_parameter_handler_);
    if (hook_mask_ & kHookPureCall) _set_purecall_handler(prior_purecall_handler_);
    RemoveHandler(this);
  }

  if (!server_client_) {
    StopHandlerThread();
    request_lock_.reset();
    start_signal_.Reset();
    done_signal_.Reset();
  }

  ReleaseHandlerStackLock();

  extra_memory_ = MemoryRegionList();
  location_ = DumpLocation();
  server_client_.reset();
}

void CrashHandler::SetAnnotations(AnnotationTable* table) {
  if (table == nullptr || annotations_ != nullptr) return;
  if (!server_client_) {
    annotation_stream_.reset(new (std::nothrow) uint8_t[kMaxAnnotationStreamBytes]);
    if (!annotation_stream_) return;
  }
  annotations_ = table;
}

void CrashHandler::SetDumpCallbacks(BeforeDumpCallback before, AfterDumpCallback after,
                                    void* argument) {
  before_dump_callback_ = before;
  after_dump_callback_ = after;
  callback_argument_ = argument;
}

// The thread is asked to return by itself: terminating it would leak its
// stack and can bring down the process while it is still starting. Only a
// thread that does not come back in time is terminated, and one that cannot
// come back at all: under the loader lock (teardown from a DllMain) no
// thread ends before the caller lets go of it.
void CrashHandler::StopHandlerThread() {
  if (!handler_thread_) return;
  const bool can_return = !IsLoaderLockHeldByThisThread(loader_lock_);
  if (can_return) {
    InterlockedExchange(&stopping_, 1);
    ReleaseSemaphore(start_signal_.Get(), 1, nullptr);
  }
  if (!can_return ||
      WaitForSingleObject(handler_thread_.Get(), kHandlerThreadStopMs) != WAIT_OBJECT_0) {
    TerminateThread(handler_thread_.Get(), 1);
    WaitForSingleObject(handler_thread_.Get(), kHandlerThreadStopMs);
  }
  handler_thread_.Reset();
}

bool CrashHandler::RequestDump(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion) {
  if (server_client_) return DispatchDump(exception, assertion, GetCurrentThreadId());
  return HandOffToHandlerThread(exception, assertion);
}

bool CrashHandler::HandOffToHandlerThread(EXCEPTION_POINTERS* exception,
                                          const AssertionInfo* assertion) {
  if (!request_lock_) return false;
  // The writer needs the loader lock, which this thread would hold while it
  // waits: no dump can come, and a handler thread created under the same
  // hold has not even started.
  if (IsLoaderLockHeldByThisThread(loader_lock_)) return false;
  ScopedLock<CriticalSection> lock(*request_lock_);
  if (!handler_thread_) return false;

  hand_off_.thread_id = GetCurrentThreadId();
  hand_off_.exception = exception;
  hand_off_.assertion = assertion;
  ReleaseSemaphore(start_signal_.Get(), 1, nullptr);

  // A handler thread that has died answers "no dump" instead of leaving the
  // crashing process waiting for ever.
  HANDLE waits[2] = {done_signal_.Get(), handler_thread_.Get()};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  const bool answer = woke == WAIT_OBJECT_0 && hand_off_.result;

  hand_off_.thread_id = 0;
  hand_off_.exception = nullptr;
  hand_off_.assertion = nullptr;
  return answer;
}

DWORD WINAPI CrashHandler::RunHandlerThread(LPVOID parameter) {
  CrashHandler& handler = *static_cast<CrashHandler*>(parameter);
  for (;;) {
    if (WaitForSingleObject(handler.start_signal_.Get(), INFINITE) != WAIT_OBJECT_0) continue;
    if (handler.stopping_) return 0;
    {
      HandlerThreadDispatch dispatching;
      const HandOff& request = handler.hand_off_;
      handler.hand_off_.result =
          handler.DispatchDump(request.exception, request.assertion, request.thread_id);
    }
    ReleaseSemaphore(handler.done_signal_.Get(), 1, nullptr);
  }
}

void CrashHandler::StartBugReporter() const {
  LaunchBugReporterFromTable(info_entries_, info_count_,
                             location_.dump_file_path_text != nullptr
                                 ? location_.dump_file_path_text
                                 : L"");
}

bool CrashHandler::DispatchDump(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion,
                                DWORD requester_thread_id) {
  if (before_dump_callback_ != nullptr &&
      !before_dump_callback_(callback_argument_, exception, assertion)) {
    return false;
  }
  bool outcome;
  if (server_client_) {
    // The server reads the annotations from this process meanwhile.
    ScopedAnnotationFreeze frozen(annotations_);
    outcome = server_client_->RequestServerDump(exception, assertion);
  } else {
    InProcessDumpSetup setup = DumpSetup();
    if (annotations_ != nullptr && annotation_stream_) {
      ScopedAnnotationFreeze frozen(annotations_);
      setup.annotation_stream = annotation_stream_.get();
      setup.annotation_stream_bytes = CaptureAnnotationStream(
          LocalAnnotationTable(*annotations_), annotation_stream_.get(), kMaxAnnotationStreamBytes);
    }
    LoaderLockHold loader_lock(loader_lock_);
    outcome = loader_lock.held() && WriteDumpInProcess(setup, requester_thread_id, exception,
                                                       assertion, GetCurrentProcess());
    // The reporter's result does not change the outcome: the dump is made.
    if (outcome) StartBugReporter();
  }
  if (after_dump_callback_ != nullptr) {
    outcome = after_dump_callback_(location_.dump_dir_text, location_.dump_id_text,
                                   callback_argument_, exception, assertion, outcome);
  }
  return outcome;
}

}  // namespace crash
