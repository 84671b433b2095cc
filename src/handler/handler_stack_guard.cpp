// Selecting the acting handler under the handler stack's lock.
#include "handler/handler_stack_guard.h"

#include <windows.h>

#include "handler/handler_stack.h"
#include "handler/handler_stack_lock.h"
#include "handler/handler_thread_mark.h"

namespace crash {
namespace {

int32_t guard_depth = 0;

}  // namespace

HandlerStackGuard::HandlerStackGuard() {
  if (!HandlerStackLockExists()) return;
  if (IsDispatchingHandlerThread()) return;
  EnterHandlerStackLock();
  const int32_t depth = guard_depth++;
  const size_t size = ProcessHandlerStack().Size();
  if (static_cast<size_t>(depth) >= size) {
    // Every handler is already dispatching, or none is installed.
    --guard_depth;
    LeaveHandlerStackLock();
    return;
  }
  handler_ = ProcessHandlerStack().At(size - 1 - static_cast<size_t>(depth));
}

HandlerStackGuard::~HandlerStackGuard() {
  if (handler_ == nullptr) return;
  --guard_depth;
  LeaveHandlerStackLock();
}

int32_t HandlerStackGuard::Depth() { return guard_depth; }

}  // namespace crash
