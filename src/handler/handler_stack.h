// The process-wide stack of installed handlers, the lock that guards it and
// every change of the filter and the runtime hooks, and the guard that
// selects the acting handler during a crash.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace crash {

class CrashHandler;

// A handler's construction and teardown: the first one creates the lock,
// the last one deletes it, so that the library holds nothing (and runs no
// destructor) when no handler exists.
void RetainHandlerStackLock();
void ReleaseHandlerStackLock();

// Holds handler_stack_lock for a scope (it must exist).
class HandlerStackLock {
 public:
  HandlerStackLock();
  ~HandlerStackLock();
  HandlerStackLock(const HandlerStackLock&) = delete;
  HandlerStackLock& operator=(const HandlerStackLock&) = delete;
};

// Under the lock. A failed allocation leaves the stack as it was (false).
// The first handler also hooks the C runtimes the host has loaded
// (host_runtime_hooks.h); they stay hooked while any handler is installed.
bool PushHandler(CrashHandler* handler);
// Under the lock. A handler that is not on top is taken out with a warning.
// The last one puts the host runtimes' hooks back.
void RemoveHandler(CrashHandler* handler);

// Under the lock: whether a dump of this process has been made since the
// first handler of the present ones was constructed. One crash, one dump.
bool ProcessDumpMade();
void MarkProcessDumpMade();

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

// Marks the calling handler thread as dispatching for its scope.
class HandlerThreadDispatch {
 public:
  HandlerThreadDispatch();
  ~HandlerThreadDispatch();
  HandlerThreadDispatch(const HandlerThreadDispatch&) = delete;
  HandlerThreadDispatch& operator=(const HandlerThreadDispatch&) = delete;
};

}  // namespace crash
