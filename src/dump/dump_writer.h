// The one minidump writer both roads use, the module on its handler thread
// and the crash server for another process: the module's own user streams
// and the code window around the faulting instruction.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <cstddef>
#include <cstdint>

#include "dump/dump_format.h"
#include "records/assertion_info.h"

namespace crash {

constexpr uint32_t kCodeWindowHalf = 128;

// One extra range of memory for the dump.
struct MemoryRegion {
  uint64_t base;
  uint32_t size;
};

// The handler's extra_memory: an ordered list with room fixed at set-up, so
// that the crash path never allocates. Element 0 is the code window.
constexpr size_t kMaxExtraMemory = 4;
struct MemoryRegionList {
  MemoryRegion items[kMaxExtraMemory] = {};
  size_t count = 0;
  bool Append(MemoryRegion region) {
    if (count == kMaxExtraMemory) return false;
    items[count++] = region;
    return true;
  }
};

// What DumpCallback walks: the next region to supply and the end, and a
// count of its calls (each module, thread and region the writer reaches is
// one step of progress) when somebody watches.
struct RegionCursor {
  const MemoryRegion* next;
  const MemoryRegion* end;
  volatile LONG* progress;
};

// The code window: 128 bytes before the instruction and 128 from it, cut at
// the bounds of its committed region. False (and `out` untouched) when the
// region is not committed or does not hold the instruction.
bool ComputeCodeWindow(uintptr_t instruction, const MEMORY_BASIC_INFORMATION& region,
                       MemoryRegion& out);

// The code window of `instruction` in `process` (the own one or another);
// false, and `out` untouched, when its region cannot be queried or read.
bool QueryCodeWindow(HANDLE process, uintptr_t instruction, MemoryRegion& out);

BOOL CALLBACK DumpCallback(PVOID param, const PMINIDUMP_CALLBACK_INPUT input,
                           PMINIDUMP_CALLBACK_OUTPUT output);

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

// One dump to write: whose, into which file, with what. Everything lives in
// the caller's storage; nothing is allocated.
struct DumpJob {
  MiniDumpWriteDumpFn write_dump = nullptr;
  HANDLE process = nullptr;
  DWORD process_id = 0;
  HANDLE file = nullptr;
  MINIDUMP_TYPE flags = MiniDumpNormal;
  // Null for a dump without an exception.
  MINIDUMP_EXCEPTION_INFORMATION* exception = nullptr;
  HandlerInfoStream handler_info = {};
  // Null for a crash; a runtime error's record otherwise.
  const AssertionInfo* assertion = nullptr;
  const MemoryRegion* regions = nullptr;
  size_t region_count = 0;
  // The annotation stream's bytes; none (no stream) when 0.
  const uint8_t* annotation_stream = nullptr;
  size_t annotation_stream_bytes = 0;
  // Counted up by every callback of the writer; may be null.
  volatile LONG* progress = nullptr;
};

// True only when the system's writer returned 1.
bool WriteDump(const DumpJob& job);

using SymGetOptionsFn = DWORD(WINAPI*)();
using SymSetOptionsFn = DWORD(WINAPI*)(DWORD options);

// dbghelp's symbol options, process-wide state. Both null when the library
// lacks them.
struct SymbolOptionCalls {
  SymGetOptionsFn get = nullptr;
  SymSetOptionsFn set = nullptr;
};
SymbolOptionCalls BindSymbolOptionCalls(HMODULE dbghelp);

// Adds SYMOPT_DEFERRED_LOADS to the options for a scope and gives the
// previous ones back after: without it Wine's writer reads the debug
// information of every module of the process on every dump, and a host's
// own symbol work may rely on the options it set. Allocates nothing.
class ScopedDeferredSymbolLoads {
 public:
  explicit ScopedDeferredSymbolLoads(const SymbolOptionCalls& calls);
  ~ScopedDeferredSymbolLoads();
  ScopedDeferredSymbolLoads(const ScopedDeferredSymbolLoads&) = delete;
  ScopedDeferredSymbolLoads& operator=(const ScopedDeferredSymbolLoads&) = delete;

 private:
  SymSetOptionsFn set_ = nullptr;
  DWORD previous_ = 0;
};

// What the in-process writer takes from the handler.
struct InProcessDumpSetup {
  MiniDumpWriteDumpFn write_dump;
  MINIDUMP_TYPE minidump_flags;
  const wchar_t* dump_file_path_text;
  MemoryRegionList* extra_memory;
  SymbolOptionCalls symbol_options;
  // Composed by the caller just before; none when 0.
  const uint8_t* annotation_stream = nullptr;
  size_t annotation_stream_bytes = 0;
  // The writer's progress, counted up as it goes; may be null.
  volatile LONG* progress = nullptr;
};

// Writes the dump of `process` into the fixed path, never over an existing
// file, with symbol loads deferred for the call. True only when the system's writer returned 1. An empty path (one
// that did not fit) or no writer: false, and nothing is created.
bool WriteDumpInProcess(const InProcessDumpSetup& setup, DWORD requester_thread_id,
                        EXCEPTION_POINTERS* exception, const AssertionInfo* assertion,
                        HANDLE process);

}  // namespace crash
