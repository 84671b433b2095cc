// In-process dump writing: the dump file's fixed name, the directories on
// the way to it, and the minidump writer with the module's own streams and
// the code window around the faulting instruction.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <cstddef>
#include <cstdint>

#include "module/module.h"

namespace crash {

struct AssertionInfo;

constexpr uint32_t kHandlerInfoStreamType = 0x47670001;
constexpr uint32_t kAssertionInfoStreamType = 0x47670002;
constexpr int kDumpIdUnits = 20;
constexpr int kPathUnits = 260;
constexpr uint32_t kCodeWindowHalf = 128;

// HandlerInfoStream.valid_flags bits.
constexpr uint32_t kWriterThreadValid = 1;
constexpr uint32_t kRequesterThreadValid = 2;

struct HandlerInfoStream {
  uint32_t valid_flags;
  uint32_t writer_thread_id;
  uint32_t requester_thread_id;
};
static_assert(sizeof(HandlerInfoStream) == 12, "dump user stream");
static_assert(offsetof(HandlerInfoStream, writer_thread_id) == 4, "dump user stream");
static_assert(offsetof(HandlerInfoStream, requester_thread_id) == 8, "dump user stream");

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

// What DumpCallback walks: the next region to supply and the end.
struct RegionCursor {
  const MemoryRegion* next;
  const MemoryRegion* end;
};

// The in-process dump's fixed location. The *_text pointers point at the
// arrays of the same object, which is therefore never moved.
struct DumpLocation {
  wchar_t dump_dir[kPathUnits] = {};
  wchar_t dump_id[kDumpIdUnits] = {};
  wchar_t dump_file_path[kPathUnits] = {};
  const wchar_t* dump_dir_text = nullptr;
  const wchar_t* dump_id_text = nullptr;
  const wchar_t* dump_file_path_text = nullptr;
};

// "%4d%02d%02d%02d%02d%02d%03d" of the UTC time: 17 digits for a 4-digit year.
// False (and `out` empty) for fields no clock gives, which would not fit.
bool FormatDumpId(const SYSTEMTIME& utc, wchar_t (&out)[kDumpIdUnits]);

// "%s\%s%s.dmp" of directory, "PID_VID_" prefix and dump id. A path that
// would not fit 259 units leaves `out` empty and returns false: a cut path
// would name another directory. In the PID and VID pieces, a unit that no
// file name can hold (a control unit, \ / : * ? " < > |, an unpaired
// surrogate) is written as '_'.
bool ComposeDumpFilePath(const wchar_t* dir, const wchar_t* pid, const wchar_t* vid,
                         const wchar_t* dump_id, wchar_t (&out)[kPathUnits]);

// Fixes the location once, at set-up: the dump id from `utc`, the directory
// from "DMPDIR" when non-empty (else the dump_dir already there), the name
// from "PID" and "VID". The last entry of a name wins. Without an id, or
// when the path does not fit, dump_file_path is left empty.
void ComputeDumpPath(DumpLocation& location, const ClientInfoEntry* entries, int32_t count,
                     const SYSTEMTIME& utc);

// The pieces of a path between backslashes, as offsets into it. Empty runs
// are dropped except the last piece, which is always there. False (and no
// pieces) for a path longer than a dump path can be.
constexpr size_t kMaxPathPieces = kPathUnits / 2 + 1;
struct PathPieces {
  struct Piece {
    uint16_t start;
    uint16_t length;
  };
  Piece items[kMaxPathPieces];
  size_t count;
};
bool SplitPath(const wchar_t* path, PathPieces& pieces);

// Creates every missing directory on the way to the file named by `path`;
// true when each exists afterwards (or a file stands in the last one's place).
// Paths that SplitPath refuses give false.
bool CreateDumpDirectories(const wchar_t* path);

// The code window: 128 bytes before the instruction and 128 from it, cut at
// the bounds of its committed region. False (and `out` untouched) when the
// region is not committed or does not hold the instruction.
bool ComputeCodeWindow(uintptr_t instruction, const MEMORY_BASIC_INFORMATION& region,
                       MemoryRegion& out);

BOOL CALLBACK DumpCallback(PVOID param, const PMINIDUMP_CALLBACK_INPUT input,
                           PMINIDUMP_CALLBACK_OUTPUT output);

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

// What the writer takes from the handler.
struct InProcessDumpSetup {
  MiniDumpWriteDumpFn write_dump;
  MINIDUMP_TYPE minidump_flags;
  const wchar_t* dump_file_path_text;
  MemoryRegionList* extra_memory;
};

// Writes the dump of `process` into the fixed path, never over an existing
// file. True only when the system's writer returned 1. An empty path (one
// that did not fit) or no writer: false, and nothing is created.
bool WriteDumpInProcess(const InProcessDumpSetup& setup, DWORD requester_thread_id,
                        EXCEPTION_POINTERS* exception, const AssertionInfo* assertion,
                        HANDLE process);

}  // namespace crash
