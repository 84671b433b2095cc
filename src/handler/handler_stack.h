// The process-wide stack of installed handlers, newest on top. Every call
// is made under the handler stack's lock.
#pragma once

#include <cstddef>
#include <vector>

#include "handler/crash_target.h"

namespace crash {

// Its storage is created with the first handler and freed with the last.
// Trivially destructible on purpose: unloading the library must do nothing
// by itself.
class HandlerStack {
 public:
  // A failed allocation leaves the stack as it was (false).
  bool Push(CrashTarget* handler);
  // A handler that is not on top is taken out with a warning.
  void Remove(CrashTarget* handler);
  size_t Size() const { return items_ != nullptr ? items_->size() : 0; }
  // Counted from the bottom; null past the top.
  CrashTarget* At(size_t index) const { return index < Size() ? (*items_)[index] : nullptr; }
  // Whether its storage exists (it does exactly while a handler is on it).
  bool Exists() const { return items_ != nullptr; }

 private:
  void FreeWhenEmpty();
  std::vector<CrashTarget*>* items_;
};

HandlerStack& ProcessHandlerStack();

}  // namespace crash
