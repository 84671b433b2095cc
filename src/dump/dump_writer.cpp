// The minidump writer: the module's own streams and the code window around
// the faulting instruction, for the own process or another.
#include "dump/dump_writer.h"

#include "dump/annotation_stream.h"
#include "dump/dump_name.h"
#include "win/win.h"

namespace crash {
namespace {

constexpr DWORD kWriterSuccess = 1;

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

bool QueryCodeWindow(HANDLE process, uintptr_t instruction, MemoryRegion& out) {
  MEMORY_BASIC_INFORMATION region = {};
  if (VirtualQueryEx(process, reinterpret_cast<LPCVOID>(instruction), &region, sizeof(region)) ==
      0) {
    return false;
  }
  return ComputeCodeWindow(instruction, region, out);
}

BOOL CALLBACK DumpCallback(PVOID param, const PMINIDUMP_CALLBACK_INPUT input,
                           PMINIDUMP_CALLBACK_OUTPUT output) {
  if (input == nullptr) return FALSE;
  auto* cursor = static_cast<RegionCursor*>(param);
  if (cursor != nullptr && cursor->progress != nullptr) InterlockedIncrement(cursor->progress);
  switch (input->CallbackType) {
    case ModuleCallback:
    case ThreadCallback:
    case IncludeThreadCallback:
    case IncludeModuleCallback:
      return TRUE;
    case MemoryCallback: {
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

bool WriteDump(const DumpJob& job) {
  if (job.write_dump == nullptr) return false;
  HandlerInfoStream handler_info = job.handler_info;
  MINIDUMP_USER_STREAM streams[3] = {};
  streams[0].Type = kHandlerInfoStreamType;
  streams[0].BufferSize = sizeof(handler_info);
  streams[0].Buffer = &handler_info;
  MINIDUMP_USER_STREAM_INFORMATION stream_info = {};
  stream_info.UserStreamCount = 1;
  stream_info.UserStreamArray = streams;
  if (job.assertion != nullptr) {
    MINIDUMP_USER_STREAM& stream = streams[stream_info.UserStreamCount++];
    stream.Type = kAssertionInfoStreamType;
    stream.BufferSize = sizeof(AssertionInfo);
    // The writer only reads the stream's bytes.
    stream.Buffer = const_cast<AssertionInfo*>(job.assertion);
  }
  if (job.annotation_stream != nullptr && job.annotation_stream_bytes != 0) {
    MINIDUMP_USER_STREAM& stream = streams[stream_info.UserStreamCount++];
    stream.Type = kAnnotationStreamType;
    stream.BufferSize = static_cast<ULONG>(job.annotation_stream_bytes);
    stream.Buffer = const_cast<uint8_t*>(job.annotation_stream);
  }

  RegionCursor cursor = {job.regions, job.regions + job.region_count, job.progress};
  MINIDUMP_CALLBACK_INFORMATION callback = {};
  callback.CallbackRoutine = DumpCallback;
  callback.CallbackParam = &cursor;

  const BOOL written = job.write_dump(job.process, job.process_id, job.file, job.flags,
                                      job.exception, &stream_info, &callback);
  return written == kWriterSuccess;
}

SymbolOptionCalls BindSymbolOptionCalls(HMODULE dbghelp) {
  SymbolOptionCalls calls;
  if (dbghelp == nullptr) return calls;
  calls.get = reinterpret_cast<SymGetOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymGetOptions")));
  calls.set = reinterpret_cast<SymSetOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymSetOptions")));
  if (calls.get == nullptr || calls.set == nullptr) return SymbolOptionCalls();
  return calls;
}

ScopedDeferredSymbolLoads::ScopedDeferredSymbolLoads(const SymbolOptionCalls& calls) {
  if (calls.get == nullptr || calls.set == nullptr) return;
  previous_ = calls.get();
  set_ = calls.set;
  set_(previous_ | SYMOPT_DEFERRED_LOADS);
}

ScopedDeferredSymbolLoads::~ScopedDeferredSymbolLoads() {
  if (set_ != nullptr) set_(previous_);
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
  UniqueFile file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;

  MINIDUMP_EXCEPTION_INFORMATION dump_exception = {};
  dump_exception.ThreadId = requester_thread_id;
  dump_exception.ExceptionPointers = exception;
  dump_exception.ClientPointers = FALSE;

  DumpJob job;
  job.write_dump = setup.write_dump;
  job.process = process;
  job.process_id = GetProcessId(process);
  job.file = file.Get();
  job.flags = setup.minidump_flags;
  job.exception = exception != nullptr ? &dump_exception : nullptr;
  job.handler_info = {kWriterThreadValid | kRequesterThreadValid, GetCurrentThreadId(),
                      requester_thread_id};
  job.assertion = assertion;
  job.annotation_stream = setup.annotation_stream;
  job.annotation_stream_bytes = setup.annotation_stream_bytes;
  job.progress = setup.progress;
  if (setup.extra_memory != nullptr && setup.extra_memory->count > 0) {
    MemoryRegionList& extra = *setup.extra_memory;
    // The code window is element 0; a region that cannot be read keeps the
    // old one.
    if (exception != nullptr && exception->ContextRecord != nullptr) {
      QueryCodeWindow(process, exception->ContextRecord->Eip, extra.items[0]);
    }
    job.regions = extra.items;
    job.region_count = extra.count;
    // A code window never filled in has base 0 and is not supplied.
    if (job.regions->base == 0) {
      ++job.regions;
      --job.region_count;
    }
  }
  ScopedDeferredSymbolLoads deferred(setup.symbol_options);
  return WriteDump(job);
}

}  // namespace crash
