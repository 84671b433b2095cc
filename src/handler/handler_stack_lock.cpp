// The handler stack's lock, in plain storage: no destructor that the
// library's unloading would run.
#include "handler/handler_stack_lock.h"

#include <windows.h>

namespace crash {
namespace {

// A count of holders decides when the one critical section is created and deleted; entering it
// does not check that it exists, so callers must hold a reference or ask first.
struct ProcessLock {
  CRITICAL_SECTION section;
  bool exists;
};

ProcessLock handler_stack_lock;
volatile LONG holders = 0;

}  // namespace

bool RetainHandlerStackLock() {
  if (InterlockedIncrement(&holders) != 1) return false;
  InitializeCriticalSection(&handler_stack_lock.section);
  // Set only after the section is initialised, and cleared before it is deleted.
  handler_stack_lock.exists = true;
  return true;
}

void ReleaseHandlerStackLock() {
  // With two holders the first release brings the count to 1 and returns; the second reaches 0 and
  // deletes the section.
  if (InterlockedDecrement(&holders) != 0) return;
  handler_stack_lock.exists = false;
  DeleteCriticalSection(&handler_stack_lock.section);
}

bool HandlerStackLockExists() { return handler_stack_lock.exists; }
int32_t HandlerStackLockHolders() { return holders; }

void EnterHandlerStackLock() { EnterCriticalSection(&handler_stack_lock.section); }
void LeaveHandlerStackLock() { LeaveCriticalSection(&handler_stack_lock.section); }

}  // namespace crash
