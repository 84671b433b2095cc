// A thread's stack from a dump: frames walked by the system's dbghelp
// (StackWalk64) over the memory the dump holds, from a register context,
// each frame's address named through DumpSymbols. The walk is bounded and
// each caller checked against the dumped stack (its return address must
// lie just below its stack pointer, which must grow): a frame chain that
// loops, runs backwards or into memory the dump lacks gives a shorter
// stack, never an endless one.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dump_reading.h"
#include "dump_symbols.h"

namespace crash {
namespace dump_reading {

struct StackFrame {
  uint64_t address = 0;  // the instruction pointer; a return address after frame 0
  uint64_t stack = 0;    // the frame's stack pointer
  CodeLocation location;
};

enum class WalkEnd {
  kComplete,       // the walker found no caller: the stack's outermost frame
  kFrameLimit,     // cut at the limit
  kBrokenChain,    // the next frame does not follow from the dumped stack: a loop or garbage
  kNoStackMemory,  // the dump holds no stack memory for the next frame
};

struct Stack {
  std::vector<StackFrame> frames;
  WalkEnd end = WalkEnd::kComplete;
};

Stack WalkStack(const MinidumpFile& dump, const DumpSymbols& symbols, const CONTEXT& context,
                size_t max_frames);

}  // namespace dump_reading
}  // namespace crash
