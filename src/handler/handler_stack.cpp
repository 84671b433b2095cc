// The process-wide handler stack, its lock, and the guard that selects the
// acting handler during a crash.
#include "handler/handler_stack.h"

#include <cstdio>
#include <new>
#include <vector>

#include "handler/crash_handler.h"
#include "handler/handler_testing.h"
#include "handler/host_runtime_hooks.h"
#include "handler/interception.h"

namespace crash {
namespace {

constexpr char kOutOfOrderWarning[] = "warning: removing crash handler out of order\n";

// The one owner of the stack's storage and of the host runtimes' hooks,
// both created with the first handler and freed with the last. Trivially
// destructible on purpose: unloading the library must do nothing by itself.
class ProcessHandlerStack {
 public:
  bool Push(CrashHandler* handler) {
    if (items_ == nullptr) items_ = new (std::nothrow) std::vector<CrashHandler*>();
    if (items_ == nullptr) return false;
    // Without them the module still dumps crashes; the host's runtimes
    // then end the process their own way.
    if (host_hooks_ == nullptr) host_hooks_ = new (std::nothrow) HostRuntimeHooks();
    try {
      items_->push_back(handler);
      return true;
    } catch (...) {
      FreeWhenEmpty();
      return false;
    }
  }
  void Remove(CrashHandler* handler) {
    if (items_ == nullptr) return;
    std::vector<CrashHandler*>& stack = *items_;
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
    FreeWhenEmpty();
  }
  size_t Size() const { return items_ != nullptr ? items_->size() : 0; }
  CrashHandler* At(size_t index) const { return index < Size() ? (*items_)[index] : nullptr; }
  bool Exists() const { return items_ != nullptr; }

 private:
  void FreeWhenEmpty() {
    if (items_ != nullptr && items_->empty()) {
      delete host_hooks_;
      host_hooks_ = nullptr;
      delete items_;
      items_ = nullptr;
    }
  }
  std::vector<CrashHandler*>* items_ = nullptr;
  HostRuntimeHooks* host_hooks_ = nullptr;
};

// The lock lives in plain storage for the same reason: no destructor that
// the library's unloading would run.
struct ProcessLock {
  CRITICAL_SECTION section;
  bool exists;
};

ProcessHandlerStack handler_stack;
ProcessLock handler_stack_lock;
int32_t handler_stack_depth = 0;
volatile LONG handler_instances = 0;
// The id of the handler thread that is running a dispatch, or 0.
volatile LONG dispatching_handler_thread = 0;
bool process_dump_made = false;

}  // namespace

void RetainHandlerStackLock() {
  if (InterlockedIncrement(&handler_instances) != 1) return;
  process_dump_made = false;
  InitializeCriticalSection(&handler_stack_lock.section);
  handler_stack_lock.exists = true;
}

void ReleaseHandlerStackLock() {
  if (InterlockedDecrement(&handler_instances) != 0) return;
  handler_stack_lock.exists = false;
  DeleteCriticalSection(&handler_stack_lock.section);
}

HandlerStackLock::HandlerStackLock() { EnterCriticalSection(&handler_stack_lock.section); }
HandlerStackLock::~HandlerStackLock() { LeaveCriticalSection(&handler_stack_lock.section); }

bool PushHandler(CrashHandler* handler) { return handler_stack.Push(handler); }
void RemoveHandler(CrashHandler* handler) { handler_stack.Remove(handler); }

bool ProcessDumpMade() { return process_dump_made; }
void MarkProcessDumpMade() { process_dump_made = true; }

HandlerStackGuard::HandlerStackGuard() {
  // After the last teardown a stale chain to our filter finds no lock.
  if (!handler_stack_lock.exists) return;
  if (static_cast<DWORD>(dispatching_handler_thread) == GetCurrentThreadId()) return;
  EnterCriticalSection(&handler_stack_lock.section);
  const int32_t depth = handler_stack_depth++;
  const size_t size = handler_stack.Size();
  if (static_cast<size_t>(depth) >= size) {
    // Every handler is already dispatching, or none is installed.
    --handler_stack_depth;
    LeaveCriticalSection(&handler_stack_lock.section);
    return;
  }
  handler_ = handler_stack.At(size - 1 - static_cast<size_t>(depth));
  InstallRuntimeHooks(handler_->prior_invalid_parameter_handler(),
                      handler_->prior_purecall_handler());
}

HandlerStackGuard::~HandlerStackGuard() {
  if (handler_ == nullptr) return;
  InstallModuleHooks();
  --handler_stack_depth;
  LeaveCriticalSection(&handler_stack_lock.section);
}

HandlerThreadDispatch::HandlerThreadDispatch() {
  InterlockedExchange(&dispatching_handler_thread, static_cast<LONG>(GetCurrentThreadId()));
}

HandlerThreadDispatch::~HandlerThreadDispatch() {
  InterlockedExchange(&dispatching_handler_thread, 0);
}

size_t HandlerStackSize() { return handler_stack.Size(); }
CrashHandler* HandlerStackAt(size_t index) { return handler_stack.At(index); }
bool HandlerStackExists() { return handler_stack.Exists(); }
int32_t HandlerStackDepth() { return handler_stack_depth; }
int32_t HandlerInstances() { return handler_instances; }
bool HandlerStackLockExists() { return handler_stack_lock.exists; }

}  // namespace crash
