// The process-wide lock that guards the handler stack and every change of
// the filter and the runtime hooks. The first handler's construction creates
// it and the last one's teardown deletes it, so that the library holds
// nothing (and runs no destructor) when no handler exists.
#pragma once

#include <cstdint>

namespace crash {

// True for the call that created the lock (the first present handler).
bool RetainHandlerStackLock();
void ReleaseHandlerStackLock();
// Whether the lock exists now; a stale chain to the module's filter after
// the last teardown finds none.
bool HandlerStackLockExists();
// How many handlers hold the lock's existence.
int32_t HandlerStackLockHolders();

// Enters and leaves the lock (it must exist); a scope uses HandlerStackLock.
void EnterHandlerStackLock();
void LeaveHandlerStackLock();

// Holds the lock for a scope (it must exist).
class HandlerStackLock {
 public:
  HandlerStackLock() { EnterHandlerStackLock(); }
  ~HandlerStackLock() { LeaveHandlerStackLock(); }
  HandlerStackLock(const HandlerStackLock&) = delete;
  HandlerStackLock& operator=(const HandlerStackLock&) = delete;
};

}  // namespace crash
