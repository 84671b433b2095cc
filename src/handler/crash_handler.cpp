// The crash handler's construction and teardown, the process-wide handler
// stack, and the guard that selects the acting handler during a crash.
#include "handler/handler.h"

#include <cstdio>
#include <new>

namespace crash {
namespace {

// Process-wide; created by the first handler and released with the last.
std::vector<CrashHandler*>* handler_stack = nullptr;
std::optional<CriticalSection> handler_stack_lock;
int32_t handler_stack_depth = 0;
volatile LONG handler_instances = 0;
// The id of the handler thread that is running a dispatch, or 0.
volatile LONG dispatching_handler_thread = 0;

constexpr char kOutOfOrderWarning[] = "warning: removing crash handler out of order\n";

void InstallModuleHooks() {
  SetUnhandledExceptionFilter(OnUnhandledException);
  _set_invalid_parameter_handler(OnInvalidParameter);
  _set_purecall_handler(OnPureCall);
}

// Pushes under the lock. A failed allocation leaves the stack as it was.
bool PushHandler(CrashHandler* handler) {
  if (handler_stack == nullptr) handler_stack = new (std::nothrow) std::vector<CrashHandler*>();
  if (handler_stack == nullptr) return false;
  try {
    handler_stack->push_back(handler);
    return true;
  } catch (...) {
    if (handler_stack->empty()) {
      delete handler_stack;
      handler_stack = nullptr;
    }
    return false;
  }
}

void RemoveHandler(CrashHandler* handler) {
  if (handler_stack == nullptr) return;
  std::vector<CrashHandler*>& stack = *handler_stack;
  if (!stack.empty() && stack.back() == handler) {
    stack.pop_back();
  } else {
    std::fputs(kOutOfOrderWarning, stderr);
    std::fflush(stderr);
    size_t kept = 0;
    for (size_t i = 0; i < stack.size(); ++i) {
      if (stack[i] != handler) stack[kept++] = stack[i];
    }
    stack.resize(kept);
  }
  if (stack.empty()) {
    delete handler_stack;
    handler_stack = nullptr;
  }
}

}  // namespace

CrashHandler::CrashHandler(const wchar_t* dump_dir, const ClientInfoTable* table) {
  const LONG instance = InterlockedIncrement(&handler_instances);

  // The provisional client lives until the end of construction unless it
  // registers and becomes server_client.
  std::unique_ptr<CrashServerClient> client(new (std::nothrow)
                                                CrashServerClient(table, minidump_flags));
  if (client) {
    UniqueHandle pipe(client->OpenServerPipe());
    if (pipe && client->RegisterWithServer(pipe.Get())) server_client = std::move(client);
  }
  if (!server_client) SetUpInProcess(dump_dir, table);

  extra_memory.Append(MemoryRegion{0, 0});

  if (instance == 1) handler_stack_lock.emplace();
  ScopedLock<CriticalSection> lock(*handler_stack_lock);
  if (PushHandler(this)) {
    prior_exception_filter = SetUnhandledExceptionFilter(OnUnhandledException);
  } else {
    // Off the stack no crash can select this handler; nothing to restore.
    hook_mask = 0;
  }
}

void CrashHandler::SetUpInProcess(const wchar_t* dump_dir, const ClientInfoTable* table) {
  if (table != nullptr) {
    info_entries = table->entries;
    info_count = table->count;
  }
  request_lock.emplace();
  start_signal.Reset(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  done_signal.Reset(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  if (start_signal && done_signal) {
    handler_thread.Reset(
        CreateThread(nullptr, kHandlerThreadStackBytes, RunHandlerThread, this, 0, nullptr));
  }
  dump_library.Reset(LoadLibraryW(L"dbghelp.dll"));
  write_dump = dump_library.Bind<MiniDumpWriteDumpFn>("MiniDumpWriteDump");
  uuid_library.Reset(LoadLibraryW(L"rpcrt4.dll"));
  create_uuid = uuid_library.Bind<UuidCreateFn>("UuidCreate");
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll != nullptr) {
    lock_loader = reinterpret_cast<LockLoaderFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    unlock_loader = reinterpret_cast<UnlockLoaderFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  }

  CopyText(location.dump_dir, kPathUnits, dump_dir != nullptr ? dump_dir : L"");
  location.dump_dir_text = location.dump_dir;
  SYSTEMTIME now;
  GetSystemTime(&now);
  ComputeDumpPath(location, info_entries, info_count, now);
}

CrashHandler::~CrashHandler() {
  write_dump = nullptr;
  dump_library.Reset();
  create_uuid = nullptr;
  uuid_library.Reset();

  {
    ScopedLock<CriticalSection> lock(*handler_stack_lock);
    if (hook_mask & kHookExceptionFilter) SetUnhandledExceptionFilter(prior_exception_filter);
    if (hook_mask & kHookInvalidParameter)
      _set_invalid_parameter_handler(prior_invalid_parameter_handler);
    if (hook_mask & kHookPureCall) _set_purecall_handler(prior_purecall_handler);
    RemoveHandler(this);
  }

  if (!server_client) {
    StopHandlerThread();
    request_lock.reset();
    start_signal.Reset();
    done_signal.Reset();
  }

  if (InterlockedDecrement(&handler_instances) == 0) handler_stack_lock.reset();

  extra_memory = MemoryRegionList();
  location = DumpLocation();
  server_client.reset();
}

// The thread is asked to return by itself: terminating it would leak its
// stack and can bring down the process while it is still starting. Only a
// thread that does not come back in time is terminated.
void CrashHandler::StopHandlerThread() {
  if (!handler_thread) return;
  InterlockedExchange(&stopping, 1);
  ReleaseSemaphore(start_signal.Get(), 1, nullptr);
  if (WaitForSingleObject(handler_thread.Get(), kHandlerThreadStopMs) != WAIT_OBJECT_0) {
    TerminateThread(handler_thread.Get(), 1);
    WaitForSingleObject(handler_thread.Get(), kHandlerThreadStopMs);
  }
  handler_thread.Reset();
}

HandlerStackGuard::HandlerStackGuard() {
  // After the last teardown a stale chain to our filter finds no lock.
  if (!handler_stack_lock) return;
  if (static_cast<DWORD>(dispatching_handler_thread) == GetCurrentThreadId()) return;
  handler_stack_lock->Enter();
  const int32_t depth = handler_stack_depth++;
  const size_t size = handler_stack != nullptr ? handler_stack->size() : 0;
  if (static_cast<size_t>(depth) >= size) {
    // Every handler is already dispatching, or none is installed.
    --handler_stack_depth;
    handler_stack_lock->Leave();
    return;
  }
  handler_ = (*handler_stack)[size - 1 - static_cast<size_t>(depth)];
  _set_invalid_parameter_handler(handler_->prior_invalid_parameter_handler);
  _set_purecall_handler(handler_->prior_purecall_handler);
}

HandlerStackGuard::~HandlerStackGuard() {
  if (handler_ == nullptr) return;
  InstallModuleHooks();
  --handler_stack_depth;
  handler_stack_lock->Leave();
}

HandlerThreadDispatch::HandlerThreadDispatch() {
  InterlockedExchange(&dispatching_handler_thread, static_cast<LONG>(GetCurrentThreadId()));
}

HandlerThreadDispatch::~HandlerThreadDispatch() {
  InterlockedExchange(&dispatching_handler_thread, 0);
}

size_t HandlerStackSize() { return handler_stack != nullptr ? handler_stack->size() : 0; }
CrashHandler* HandlerStackAt(size_t index) {
  return index < HandlerStackSize() ? (*handler_stack)[index] : nullptr;
}
bool HandlerStackExists() { return handler_stack != nullptr; }
int32_t HandlerStackDepth() { return handler_stack_depth; }
int32_t HandlerInstances() { return handler_instances; }
bool HandlerStackLockExists() { return handler_stack_lock.has_value(); }

}  // namespace crash
