// Faults that a host provokes on purpose. Each is written so that the
// optimiser cannot prove it away: the pointers and operands are volatile.
#pragma once

#include <windows.h>

#include <intrin.h>

#include <cwchar>

namespace crash {
namespace provoke {

enum class Fault {
  kAccessViolation,
  kStackOverflow,
  kDivideByZero,
  kIllegalInstruction,
  kBreakpoint,
};

// A store through a null pointer the compiler cannot see through.
inline void AccessViolation() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

inline void DivideByZero() {
  volatile int numerator = 1;
  volatile int denominator = 0;
  volatile int quotient = numerator / denominator;
  (void)quotient;
}

inline void IllegalInstruction() {
#if defined(_MSC_VER)
  __ud2();
#else
  __builtin_trap();
#endif
}

// Eip is left at the int3 itself; a filter that continues must step over
// its one byte.
inline void Breakpoint() { __debugbreak(); }

constexpr unsigned char kBreakpointOpcode = 0xCC;

// Never equal to a depth the recursion reaches, but the compiler cannot know.
inline volatile int never_reached_depth = -1;

// Each frame holds a page the compiler must keep, and the recursion is no
// tail call, so the stack runs out.
inline int Recurse(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  if (depth == never_reached_depth) return page[0];
  return Recurse(depth + 1) + page[0];
}

inline void StackOverflow() { never_reached_depth = Recurse(0); }

inline void Provoke(Fault fault) {
  switch (fault) {
    case Fault::kAccessViolation:
      return AccessViolation();
    case Fault::kStackOverflow:
      return StackOverflow();
    case Fault::kDivideByZero:
      return DivideByZero();
    case Fault::kIllegalInstruction:
      return IllegalInstruction();
    case Fault::kBreakpoint:
      return Breakpoint();
  }
}

}  // namespace provoke
}  // namespace crash
