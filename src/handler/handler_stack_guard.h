// The scoped selection of the acting handler during a crash.
#pragma once

#include <cstdint>

#include "handler/crash_target.h"

namespace crash {

// Holds the handler stack's lock and selects the topmost handler that is
// not dispatching already; nested guards select further down. handler() is
// null when no handler could be selected (nothing is then held): every
// handler is dispatching already, none is installed, or this is a handler
// thread inside its dispatch, which must not wait for the lock its
// requester holds.
class HandlerStackGuard {
 public:
  HandlerStackGuard();
  ~HandlerStackGuard();
  HandlerStackGuard(const HandlerStackGuard&) = delete;
  HandlerStackGuard& operator=(const HandlerStackGuard&) = delete;
  CrashTarget* handler() const { return handler_; }

  // How many guards are selecting a handler now (under the lock).
  static int32_t Depth();

 private:
  CrashTarget* handler_ = nullptr;
};

}  // namespace crash
