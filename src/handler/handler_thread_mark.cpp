// The mark of the handler thread that runs a dispatch.
#include "handler/handler_thread_mark.h"

#include <windows.h>

namespace crash {
namespace {

// The id of the handler thread that is running a dispatch, or 0.
volatile LONG dispatching_handler_thread = 0;

}  // namespace

HandlerThreadDispatch::HandlerThreadDispatch() {
  InterlockedExchange(&dispatching_handler_thread, static_cast<LONG>(GetCurrentThreadId()));
}

HandlerThreadDispatch::~HandlerThreadDispatch() {
  InterlockedExchange(&dispatching_handler_thread, 0);
}

bool IsDispatchingHandlerThread() {
  return static_cast<DWORD>(dispatching_handler_thread) == GetCurrentThreadId();
}

}  // namespace crash
