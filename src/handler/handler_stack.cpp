// The process-wide handler stack.
#include "handler/handler_stack.h"

#include <cstdio>
#include <new>

namespace crash {
namespace {

// Keeps the installed handlers in a heap vector that Push creates on demand and FreeWhenEmpty
// deletes once the last one is gone. The stack stores bare pointers and does not delete the
// handlers.
constexpr char kOutOfOrderWarning[] = "warning: removing crash handler out of order\n";

// Zero-initialised static storage, no constructor: see the class.
HandlerStack process_handler_stack;

}  // namespace

bool HandlerStack::Push(CrashTarget* handler) {
  if (items_ == nullptr) items_ = new (std::nothrow) std::vector<CrashTarget*>();
  if (items_ == nullptr) return false;
  try {
    items_->push_back(handler);
    return true;
  } catch (...) {
    // If the first push fails, the vector just created is still empty and must go, since Exists
    // reports a handler by its presence.
    FreeWhenEmpty();
    return false;
  }
}

void HandlerStack::Remove(CrashTarget* handler) {
  if (items_ == nullptr) return;
  std::vector<CrashTarget*>& stack = *items_;
  if (!stack.empty() && stack.back() == handler) {
    stack.pop_back();
  } else {
    std::fputs(kOutOfOrderWarning, stderr);
    std::fflush(stderr);
    // Compacts in place, keeping the order: removing A from A, B, C leaves B, C with kept at 2. A
    // handler that is not on the stack changes nothing but still prints the warning.
    size_t kept = 0;
    for (size_t i = 0; i < stack.size(); ++i) {
      if (stack[i] != handler) stack[kept++] = stack[i];
    }
    stack.resize(kept);
  }
  FreeWhenEmpty();
}

void HandlerStack::FreeWhenEmpty() {
  if (items_ != nullptr && items_->empty()) {
    delete items_;
    items_ = nullptr;
  }
}

HandlerStack& ProcessHandlerStack() { return process_handler_stack; }

}  // namespace crash
