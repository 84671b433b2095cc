// Faults that a host provokes on purpose. Each is written so that the
// optimiser cannot prove it away: the pointers and operands are volatile.
#pragma once

#include <windows.h>

#include <intrin.h>

#include <cstdlib>
#include <cwchar>
#include <stdexcept>

namespace crash {
namespace provoke {

enum class Fault {
  kAccessViolation,
  kStackOverflow,
  kDivideByZero,
  kIllegalInstruction,
  kBreakpoint,
  kHeapCorruption,
  kFailFast,
  kAbort,
  kUncaughtException,
};

// Each fault stays a function of its own, so that a dump's stack names it
// (MSVC and MinGW both take this spelling).
#define CRASH_PROVOKE_FRAME __declspec(noinline)

// A store through a null pointer the compiler cannot see through.
CRASH_PROVOKE_FRAME inline void AccessViolation() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

CRASH_PROVOKE_FRAME inline void DivideByZero() {
  volatile int numerator = 1;
  volatile int denominator = 0;
  volatile int quotient = numerator / denominator;
  (void)quotient;
}

CRASH_PROVOKE_FRAME inline void IllegalInstruction() {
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

// Overwrites the bookkeeping in front of a block of a heap of its own, then
// frees the block: Windows ends such a process through fail-fast.
inline void HeapCorruption() {
  HANDLE heap = HeapCreate(0, 0, 0);
  if (heap == nullptr) return;
  auto* block = static_cast<unsigned char*>(HeapAlloc(heap, 0, 32));
  if (block == nullptr) return;
  volatile unsigned char* volatile before = block - 16;
  for (int i = 0; i < 16 + 48; ++i) before[i] = 0xA5;
  HeapFree(heap, 0, block);
  HeapDestroy(heap);
}

// The system's own fail-fast (what __fastfail and /GS failures end in):
// the kernel ends the process without any handler or filter on Windows.
constexpr unsigned int kFastFailFatalAppExit = 7;
inline void FailFast() {
#if defined(_MSC_VER)
  __fastfail(kFastFailFatalAppExit);
#else
  __asm__ volatile("int $0x29" : : "c"(kFastFailFatalAppExit));
#endif
}

// A C++ exception nobody catches: the runtime's terminate ends in abort().
CRASH_PROVOKE_FRAME inline void UncaughtException() { throw std::runtime_error("nobody catches this"); }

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
    case Fault::kHeapCorruption:
      return HeapCorruption();
    case Fault::kFailFast:
      return FailFast();
    case Fault::kAbort:
      std::abort();
    case Fault::kUncaughtException:
      return UncaughtException();
  }
}

}  // namespace provoke
}  // namespace crash
