// The in-process minidump writer: the file, the module's own streams and the
// code window around the faulting instruction.
#include "dump/dump.h"

#include "handler/assertion_info.h"
#include "win/win.h"

namespace crash {
namespace {

constexpr DWORD kWriterSuccess = 1;

// Queries the region of the faulting instruction and makes the window the
// list's first element; a region that cannot be read leaves the old one.
void UpdateCodeWindow(HANDLE process, const CONTEXT& context, MemoryRegionList& extra_memory) {
  if (extra_memory.count == 0) return;
  uintptr_t instruction = context.Eip;
  MEMORY_BASIC_INFORMATION region = {};
  if (VirtualQueryEx(process, reinterpret_cast<LPCVOID>(instruction), &region, sizeof(region)) ==
      0) {
    return;
  }
  ComputeCodeWindow(instruction, region, extra_memory.items[0]);
}

}  // namespace

bool ComputeCodeWindow(uintptr_t instruction, const MEMORY_BASIC_INFORMATION& region,
                       MemoryRegion& out) {
  if (region.State != MEM_COMMIT) return false;
  // 64-bit arithmetic: a region can end at the top of the address space.
  uint64_t region_start = reinterpret_cast<uintptr_t>(region.BaseAddress);
  uint64_t region_end = region_start + region.RegionSize;
  uint64_t at = instruction;
  if (at < region_start || at >= region_end) return false;
  uint64_t start = at >= kCodeWindowHalf ? at - kCodeWindowHalf : 0;
  if (start < region_start) start = region_start;
  uint64_t end = at + kCodeWindowHalf;
  if (end > region_end) end = region_end;
  out.base = start;
  out.size = static_cast<uint32_t>(end - start);
  return true;
}

BOOL CALLBACK DumpCallback(PVOID param, const PMINIDUMP_CALLBACK_INPUT input,
                           PMINIDUMP_CALLBACK_OUTPUT output) {
  if (input == nullptr) return FALSE;
  switch (input->CallbackType) {
    case ModuleCallback:
    case ThreadCallback:
    case IncludeThreadCallback:
    case IncludeModuleCallback:
      return TRUE;
    case MemoryCallback: {
      auto* cursor = static_cast<RegionCursor*>(param);
      if (cursor == nullptr || output == nullptr || cursor->next == cursor->end) return FALSE;
      output->MemoryBase = cursor->next->base;
      output->MemorySize = cursor->next->size;
      ++cursor->next;
      return TRUE;
    }
    case CancelCallback:
      if (output != nullptr) {
        output->CheckCancel = FALSE;
        output->Cancel = FALSE;
      }
      return TRUE;
    default:
      return FALSE;
  }
}

bool WriteDumpInProcess(const InProcessDumpSetup& setup, DWORD requester_thread_id,
                        EXCEPTION_POINTERS* exception, const AssertionInfo* assertion,
                        HANDLE process) {
  if (setup.write_dump == nullptr) return false;
  // A path that did not fit was left empty: no file may be created anywhere.
  wchar_t path[kPathUnits];
  if (setup.dump_file_path_text == nullptr || setup.dump_file_path_text[0] == L'\0' ||
      !CopyText(path, kPathUnits, setup.dump_file_path_text)) {
    return false;
  }
  CreateDumpDirectories(path);
  UniqueHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;

  MINIDUMP_EXCEPTION_INFORMATION dump_exception = {};
  dump_exception.ThreadId = requester_thread_id;
  dump_exception.ExceptionPointers = exception;
  dump_exception.ClientPointers = FALSE;

  HandlerInfoStream handler_info = {};
  handler_info.valid_flags = kWriterThreadValid | kRequesterThreadValid;
  handler_info.writer_thread_id = GetCurrentThreadId();
  handler_info.requester_thread_id = requester_thread_id;

  MINIDUMP_USER_STREAM streams[2] = {};
  streams[0].Type = kHandlerInfoStreamType;
  streams[0].BufferSize = sizeof(handler_info);
  streams[0].Buffer = &handler_info;
  MINIDUMP_USER_STREAM_INFORMATION stream_info = {};
  stream_info.UserStreamCount = 1;
  stream_info.UserStreamArray = streams;
  if (assertion != nullptr) {
    streams[1].Type = kAssertionInfoStreamType;
    streams[1].BufferSize = sizeof(AssertionInfo);
    // The writer only reads the stream's bytes.
    streams[1].Buffer = const_cast<AssertionInfo*>(assertion);
    stream_info.UserStreamCount = 2;
  }

  RegionCursor cursor = {nullptr, nullptr};
  if (setup.extra_memory != nullptr) {
    MemoryRegionList& extra = *setup.extra_memory;
    if (exception != nullptr && exception->ContextRecord != nullptr) {
      UpdateCodeWindow(process, *exception->ContextRecord, extra);
    }
    cursor.next = extra.items;
    cursor.end = extra.items + extra.count;
    // A code window never filled in has base 0 and is not supplied.
    if (cursor.next != cursor.end && cursor.next->base == 0) ++cursor.next;
  }
  MINIDUMP_CALLBACK_INFORMATION callback = {};
  callback.CallbackRoutine = DumpCallback;
  callback.CallbackParam = &cursor;

  BOOL written = setup.write_dump(process, GetProcessId(process), file.Get(),
                                  setup.minidump_flags,
                                  exception != nullptr ? &dump_exception : nullptr, &stream_info,
                                  &callback);
  return written == kWriterSuccess;
}

}  // namespace crash
