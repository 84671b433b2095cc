// The crash handler's construction and teardown.
#include "handler/crash_handler.h"

#include <new>

#include "handler/handler_stack.h"
#include "handler/handler_stack_lock.h"
#include "handler/host_runtime_hooks.h"
#include "handler/interception.h"
#include "handler/process_dump_mark.h"

namespace crash {
namespace {

const DumpLocation kNoLocation;

// The code a crash would have ended the process with.
DWORD ExceptionCodeOf(const EXCEPTION_POINTERS* exception) {
  if (exception == nullptr || exception->ExceptionRecord == nullptr) {
    return kStatusNoncontinuableException;
  }
  return exception->ExceptionRecord->ExceptionCode;
}

}  // namespace

CrashHandler::CrashHandler(const wchar_t* dump_dir, const ClientInfoTable* table,
                           MiniDumpWriteDumpFn writer, AnnotationTable* annotations) {
  if (RetainHandlerStackLock()) ClearProcessDumpMade();

  // The provisional client lives until the end of construction unless it
  // registers and becomes server_client_.
  std::unique_ptr<CrashServerClient> client(new (std::nothrow)
                                                CrashServerClient(table, MiniDumpNormal));
  if (client) {
    const UniqueHandle pipe = client->OpenServerPipe();
    if (pipe && client->RegisterWithServer(pipe.Get())) server_client_ = std::move(client);
  }
  if (server_client_) {
    // The server is asked on the crashing thread; the host's own writer
    // runs on the handler thread only when the server could not dump. Its
    // libraries are loaded here, as in-process: a handler thread that loaded
    // them itself could be ended inside the loader by a teardown in DllMain.
    in_process_road_.emplace(dump_dir, table, writer, annotations,
                             InProcessRoad::Libraries::kLoadLater);
    server_road_.emplace(*server_client_);
    handler_thread_.emplace(*in_process_road_, in_process_road_->loader_lock());
    // After the handler thread is created (see InProcessRoad).
    in_process_road_->LoadLibraries();
    fallback_road_.emplace(*server_road_, *handler_thread_);
    // The server reads the table from this process itself.
    frozen_road_.emplace(*fallback_road_, annotations);
    dispatch_.emplace(*frozen_road_, nullptr);
    entry_ = &*dispatch_;
  } else {
    in_process_road_.emplace(dump_dir, table, writer, annotations,
                             InProcessRoad::Libraries::kLoadLater);
    frozen_road_.emplace(*in_process_road_, annotations);
    dispatch_.emplace(*frozen_road_, &in_process_road_->location());
    handler_thread_.emplace(*dispatch_, in_process_road_->loader_lock());
    // After the handler thread is created (see InProcessRoad).
    in_process_road_->LoadLibraries();
    entry_ = &*handler_thread_;
  }
  Install();
}

CrashHandler::~CrashHandler() {
  // Before the thread is ended (see InProcessRoad), in both modes.
  if (in_process_road_) in_process_road_->ReleaseLibraries();
  Uninstall();
  // The thread first: it may be inside the dispatch and the road.
  handler_thread_.reset();
  entry_ = nullptr;
  dispatch_.reset();
  frozen_road_.reset();
  fallback_road_.reset();
  in_process_road_.reset();
  server_road_.reset();
  ReleaseHandlerStackLock();
  server_client_.reset();
}

void CrashHandler::Install() {
  HandlerStackLock lock;
  // Off the stack no crash can select this handler; nothing to restore.
  if (!ProcessHandlerStack().Push(this)) return;
  HookHostRuntimes();
  prior_exception_filter_ = SetUnhandledExceptionFilter(OnUnhandledException);
  installed_ = true;
}

void CrashHandler::Uninstall() {
  HandlerStackLock lock;
  if (installed_) {
    // Only while the module's filter is still the one installed: a filter
    // the host installed since is the host's, and stays.
    const LPTOP_LEVEL_EXCEPTION_FILTER current =
        SetUnhandledExceptionFilter(prior_exception_filter_);
    if (current != OnUnhandledException) SetUnhandledExceptionFilter(current);
  }
  ProcessHandlerStack().Remove(this);
  if (!ProcessHandlerStack().Exists()) UnhookHostRuntimes();
  installed_ = false;
}

bool CrashHandler::RequestDump(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion) {
  if (entry_ == nullptr) return false;
  DumpRequest request;
  request.exception = exception;
  request.assertion = assertion;
  request.requester_thread_id = GetCurrentThreadId();
  if (entry_->Dump(request)) return true;
  if (handler_thread_ && handler_thread_->stalled()) {
    // The writer is stuck inside this process (on a lock the crashing thread
    // holds, say) and holds the loader lock: nothing that would run next,
    // a prior filter or the process's own ending, could be trusted to
    // finish. The process ends here with the crash's own code; the
    // unfinished file goes with it.
    OutputDebugStringW(L"crash_module: the dump stopped moving; the process ends undumped");
    TerminateProcess(GetCurrentProcess(), ExceptionCodeOf(exception));
  }
  return false;
}

const DumpLocation& CrashHandler::location() const {
  return in_process_road_ ? in_process_road_->location() : kNoLocation;
}

void CrashHandler::SetDumpCallbacks(BeforeDumpCallback before, AfterDumpCallback after,
                                    void* argument) {
  dispatch_->SetCallbacks(before, after, argument);
}

}  // namespace crash
