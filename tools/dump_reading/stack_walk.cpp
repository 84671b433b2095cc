#include "stack_walk.h"

#include <dbghelp.h>

#include <cstring>

namespace crash {
namespace dump_reading {
namespace {

// dbghelp's read routine carries no context of its own: the walk in
// progress names its dump here (the tool walks one stack at a time).
const MinidumpFile* walked_dump = nullptr;
const DumpSymbols* walked_symbols = nullptr;

class WalkedDump {
 public:
  WalkedDump(const MinidumpFile& dump, const DumpSymbols& symbols) {
    walked_dump = &dump;
    walked_symbols = &symbols;
  }
  WalkedDump(const WalkedDump&) = delete;
  WalkedDump& operator=(const WalkedDump&) = delete;
  ~WalkedDump() {
    walked_dump = nullptr;
    walked_symbols = nullptr;
  }
};

// The walker's look-ups, each after the options for the module they read.
PVOID CALLBACK FunctionTableAccess(HANDLE session, DWORD64 address) {
  if (walked_symbols != nullptr) walked_symbols->PrepareLoadAt(address);
  return SymFunctionTableAccess64(session, address);
}

DWORD64 CALLBACK ModuleBase(HANDLE session, DWORD64 address) {
  if (walked_symbols != nullptr) walked_symbols->PrepareLoadAt(address);
  return SymGetModuleBase64(session, address);
}

BOOL CALLBACK ReadDumpMemory(HANDLE, DWORD64 address, PVOID buffer, DWORD size, LPDWORD read) {
  if (walked_dump == nullptr || !walked_dump->ReadMemory(address, buffer, size)) return FALSE;
  if (read != nullptr) *read = size;
  return TRUE;
}

// GCC's stack probes, which a function with a frame of a page or more calls
// in its prologue: a stack overflow faults inside them. They have no unwind
// information, so their caller is found by hand: its return address lies
// `return_slot` bytes above the stack pointer once the probe has pushed its
// `pushed` bytes.
struct StackProbe {
  const char* name;
  uint32_t pushed;
  uint32_t return_slot;
};

constexpr StackProbe kStackProbes[] = {
    {"__chkstk_ms", 2, 8},  // pushes ecx and eax, leaves esp alone
    {"__chkstk", 1, 4},     // pushes ecx, moves esp only after probing
    {"_alloca", 1, 4},
};

const StackProbe* ProbeAt(const CodeLocation& location) {
  for (const StackProbe& probe : kStackProbes) {
    if (location.function == probe.name && location.function_offset >= probe.pushed) return &probe;
  }
  return nullptr;
}

void StartFrom(const CONTEXT& context, STACKFRAME64& frame) {
  std::memset(&frame, 0, sizeof(frame));
  frame.AddrPC.Offset = context.Eip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context.Ebp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = context.Esp;
  frame.AddrStack.Mode = AddrModeFlat;
}

// A frame that has set nothing up yet: a call to an address outside every
// module (through a null function pointer, or g++'s empty slot of a pure
// virtual function), or a fault on a function's first instruction. Its
// return address is the word at the stack pointer, and no unwind
// information covers it.
bool EntersNoFrame(const CodeLocation& location) {
  if (location.module < 0) return true;
  return location.source != NameSource::kNone && location.function_offset == 0 &&
         location.inlined.empty();
}

StackFrame FrameAt(const DumpSymbols& symbols, uint64_t address, uint64_t stack, bool first) {
  StackFrame frame;
  frame.address = address;
  frame.stack = stack;
  frame.location = symbols.Locate(address, !first);
  return frame;
}

}  // namespace

Stack WalkStack(const MinidumpFile& dump, const DumpSymbols& symbols, const CONTEXT& start,
                size_t max_frames) {
  Stack stack;
  if (max_frames == 0) {
    stack.end = WalkEnd::kFrameLimit;
    return stack;
  }
  uint32_t word = 0;
  const bool has_stack = dump.ReadMemory(start.Esp, &word, sizeof(word));
  if (symbols.session() == nullptr) {
    // Without dbghelp only the frame the context itself names is known.
    stack.frames.push_back(FrameAt(symbols, start.Eip, start.Esp, true));
    stack.end = has_stack ? WalkEnd::kComplete : WalkEnd::kNoStackMemory;
    return stack;
  }

  WalkedDump walked(dump, symbols);
  CONTEXT context = start;
  const StackFrame top = FrameAt(symbols, start.Eip, start.Esp, true);
  uint32_t return_address = 0;
  if (EntersNoFrame(top.location) && has_stack &&
      dump.ReadMemory(start.Esp, &return_address, sizeof(return_address)) &&
      symbols.ModuleAt(uint64_t{return_address} - 1) >= 0) {
    // Unwound one step by hand: the walk goes on from the caller, as if
    // the call had returned.
    stack.frames.push_back(top);
    context.Eip = return_address;
    context.Esp += sizeof(return_address);
  }
  STACKFRAME64 frame;
  StartFrom(context, frame);
  for (;;) {
    if (stack.frames.size() == max_frames) {
      stack.end = WalkEnd::kFrameLimit;
      break;
    }
    // No thread handle: the walked thread lives only in the dump, and
    // Wine's walker would read the state of a live thread it was given.
    if (!StackWalk64(IMAGE_FILE_MACHINE_I386, symbols.session(), nullptr, &frame, &context,
                     ReadDumpMemory, FunctionTableAccess, ModuleBase, nullptr) ||
        frame.AddrPC.Offset == 0) {
      // Wine's walker gives up at once on a stack pointer it cannot read;
      // the context itself still names the first frame.
      if (stack.frames.empty())
        stack.frames.push_back(FrameAt(symbols, start.Eip, start.Esp, true));
      break;
    }
    const bool first = stack.frames.empty();
    if (!first && frame.AddrStack.Offset <= stack.frames.back().stack) {
      stack.end = WalkEnd::kBrokenChain;
      break;
    }
    // A caller's return address is the word just below its stack pointer.
    // When the dump does not hold it there, the walker made the frame up
    // from registers or memory it could not read.
    uint32_t return_slot = 0;
    if (!first && !dump.ReadMemory(frame.AddrStack.Offset - sizeof(return_slot), &return_slot,
                                   sizeof(return_slot))) {
      stack.end = WalkEnd::kNoStackMemory;
      break;
    }
    if (!first && return_slot != frame.AddrPC.Offset) {
      stack.end = WalkEnd::kBrokenChain;
      break;
    }
    stack.frames.push_back(FrameAt(symbols, frame.AddrPC.Offset, frame.AddrStack.Offset, first));

    const StackProbe* probe = first ? ProbeAt(stack.frames.back().location) : nullptr;
    uint32_t caller = 0;
    if (probe != nullptr &&
        dump.ReadMemory(context.Esp + probe->return_slot, &caller, sizeof(caller))) {
      // The walk starts again from the probe's caller, as if it had
      // returned; its first frame is then a return address.
      context.Eip = caller;
      context.Esp += probe->return_slot + sizeof(caller);
      StartFrom(context, frame);
    }
  }
  if (stack.end == WalkEnd::kComplete && !has_stack) stack.end = WalkEnd::kNoStackMemory;
  return stack;
}

}  // namespace dump_reading
}  // namespace crash
