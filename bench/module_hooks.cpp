#include "module_hooks.h"

#include <dbghelp.h>

#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

BenchRecord* record = nullptr;
volatile LONG counting = 0;
volatile LONG crash_armed = 0;
volatile LONG phase = kNoPhase;
// Only the thread that runs InitCrashModule or UnInitCrashModule is timed:
// the threads the module starts meanwhile wait in parallel with it.
volatile DWORD phase_thread = 0;

// Adds the time of one call to its kind, while a set-up phase is measured.
class TimedCall {
 public:
  // The phase is read once, at the start, so a call that is still running when the phase changes
  // is charged to the phase it began in. On any thread but phase_thread it becomes kNoPhase and
  // the destructor adds nothing.
  explicit TimedCall(Inside kind)
      : kind_(kind),
        phase_(GetCurrentThreadId() == phase_thread ? phase : kNoPhase),
        start_(Now()) {}
  // A copy would add the same stretch of time a second time when it is destroyed.
  TimedCall(const TimedCall&) = delete;
  TimedCall& operator=(const TimedCall&) = delete;
  ~TimedCall() {
    if (phase_ != kNoPhase) record->inside[phase_][kind_] += Now() - start_;
  }

 private:
  Inside kind_;
  LONG phase_;
  // Declared last and therefore initialised last, so looking up the thread id and the phase is not
  // part of the measured time.
  LONGLONG start_;
};

constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";
// Compares only the prefix and ignores case: \\.\PIPE\x is a pipe name, C:\x.txt is not. A null
// name gives false.
bool IsPipeName(LPCWSTR name) {
  return name != nullptr && _wcsnicmp(name, kPipePrefix, wcslen(kPipePrefix)) == 0;
}

void CountAllocation() {
  if (counting) InterlockedIncrement(&record->allocations);
}

// The real functions, as the DLL's slots held them.
using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using StrdupFn = char*(__cdecl*)(const char*);
using WcsdupFn = wchar_t*(__cdecl*)(const wchar_t*);
using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
using LocalAllocFn = HLOCAL(WINAPI*)(UINT, SIZE_T);
using GlobalAllocFn = HGLOBAL(WINAPI*)(UINT, SIZE_T);
using GetProcAddressFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);
using CreateProcessWFn = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                       LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                       LPSTARTUPINFOW, LPPROCESS_INFORMATION);
using SetEventFn = BOOL(WINAPI*)(HANDLE);
using WaitForMultipleObjectsFn = DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD);
using LoadLibraryWFn = HMODULE(WINAPI*)(LPCWSTR);
using FreeLibraryFn = BOOL(WINAPI*)(HMODULE);
using CreateFileWFn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                      HANDLE);
using WaitNamedPipeWFn = BOOL(WINAPI*)(LPCWSTR, DWORD);
using TransactNamedPipeFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                          LPOVERLAPPED);
using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using ReadFileFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using GetOverlappedResultFn = BOOL(WINAPI*)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
using OpenProcessFn = HANDLE(WINAPI*)(DWORD, BOOL, DWORD);
using OpenProcessTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using GetTokenInformationFn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD,
                                            PDWORD);
using CreateThreadFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                       LPVOID, DWORD, LPDWORD);
using WaitForSingleObjectFn = DWORD(WINAPI*)(HANDLE, DWORD);
using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

MallocFn real_malloc = nullptr;
CallocFn real_calloc = nullptr;
ReallocFn real_realloc = nullptr;
StrdupFn real_strdup = nullptr;
WcsdupFn real_wcsdup = nullptr;
HeapAllocFn real_heap_alloc = nullptr;
HeapReAllocFn real_heap_realloc = nullptr;
LocalAllocFn real_local_alloc = nullptr;
GlobalAllocFn real_global_alloc = nullptr;
GetProcAddressFn real_get_proc_address = nullptr;
CloseHandleFn real_close_handle = nullptr;
CreateProcessWFn real_create_process = nullptr;
SetEventFn real_set_event = nullptr;
WaitForMultipleObjectsFn real_wait_multiple = nullptr;
// Has no row in kHooks: RedirectingGetProcAddress fills it when the module looks the function up
// by name.
MiniDumpWriteDumpFn real_write_dump = nullptr;
LoadLibraryWFn real_load_library = nullptr;
FreeLibraryFn real_free_library = nullptr;
CreateFileWFn real_create_file = nullptr;
WaitNamedPipeWFn real_wait_named_pipe = nullptr;
TransactNamedPipeFn real_transact = nullptr;
WriteFileFn real_write_file = nullptr;
ReadFileFn real_read_file = nullptr;
GetOverlappedResultFn real_overlapped_result = nullptr;
OpenProcessFn real_open_process = nullptr;
OpenProcessTokenFn real_open_token = nullptr;
GetTokenInformationFn real_token_information = nullptr;
CreateThreadFn real_create_thread = nullptr;
WaitForSingleObjectFn real_wait_single = nullptr;

void* __cdecl CountedMalloc(size_t size) {
  CountAllocation();
  return real_malloc(size);
}
void* __cdecl CountedCalloc(size_t count, size_t size) {
  CountAllocation();
  return real_calloc(count, size);
}
// Counts each call, whether the block is new, moved or resized in place.
void* __cdecl CountedRealloc(void* block, size_t size) {
  CountAllocation();
  return real_realloc(block, size);
}
char* __cdecl CountedStrdup(const char* text) {
  CountAllocation();
  return real_strdup(text);
}
wchar_t* __cdecl CountedWcsdup(const wchar_t* text) {
  CountAllocation();
  return real_wcsdup(text);
}
LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  CountAllocation();
  return real_heap_alloc(heap, flags, size);
}
LPVOID WINAPI CountedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
  CountAllocation();
  return real_heap_realloc(heap, flags, block, size);
}
HLOCAL WINAPI CountedLocalAlloc(UINT flags, SIZE_T size) {
  CountAllocation();
  return real_local_alloc(flags, size);
}
HGLOBAL WINAPI CountedGlobalAlloc(UINT flags, SIZE_T size) {
  CountAllocation();
  return real_global_alloc(flags, size);
}

// The two allocation snapshots bracket the call: 7 before and 9 after mean that the module
// allocated twice, on whatever thread, while the dump was being written.
BOOL WINAPI StampedMiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file,
                                     MINIDUMP_TYPE type,
                                     PMINIDUMP_EXCEPTION_INFORMATION exception,
                                     PMINIDUMP_USER_STREAM_INFORMATION streams,
                                     PMINIDUMP_CALLBACK_INFORMATION callback) {
  // The count is read before the start time here and after the end time below, which keeps the
  // bookkeeping outside the stamped interval.
  if (crash_armed) {
    record->allocations_at_dump_call = record->allocations;
    record->dump_call_enter = Now();
  }
  const BOOL written =
      real_write_dump(process, process_id, file, type, exception, streams, callback);
  if (crash_armed) {
    record->dump_call_return = Now();
    record->allocations_at_dump_return = record->allocations;
  }
  return written;
}

FARPROC WINAPI RedirectingGetProcAddress(HMODULE module, LPCSTR name) {
  FARPROC found = real_get_proc_address(module, name);
  // An ordinal is a small number in place of the name.
  const bool by_name = (reinterpret_cast<uintptr_t>(name) >> 16) != 0;
  // The by_name test must precede strcmp: ordinal 12, shifted right by 16 bits, gives 0, and
  // reading it as a string would dereference address 12.
  if (found == nullptr || !by_name || std::strcmp(name, "MiniDumpWriteDump") != 0) return found;
  real_write_dump = reinterpret_cast<MiniDumpWriteDumpFn>(reinterpret_cast<void*>(found));
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&StampedMiniDumpWriteDump));
}

// Each caller overwrites the value, so what remains is the count at the last of the stamped
// events: the close, the process creation or the answer.
void StampEnd() { record->allocations_at_end = record->allocations; }

// The time is taken after the real close, so the close itself is part of the measured path. Closes
// before the dump call has returned, and those after the first one, leave no stamp.
BOOL WINAPI StampedCloseHandle(HANDLE handle) {
  const BOOL closed = real_close_handle(handle);
  // The first close after the dump call is the dump file's.
  if (crash_armed && record->dump_call_return != 0 && record->dump_closed == 0) {
    record->dump_closed = Now();
    StampEnd();
  }
  return closed;
}

BOOL WINAPI StampedCreateProcessW(LPCWSTR application, LPWSTR command_line,
                                  LPSECURITY_ATTRIBUTES process_attributes,
                                  LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit,
                                  DWORD flags, LPVOID environment, LPCWSTR directory,
                                  LPSTARTUPINFOW startup, LPPROCESS_INFORMATION started) {
  const BOOL created = real_create_process(application, command_line, process_attributes,
                                           thread_attributes, inherit, flags, environment,
                                           directory, startup, started);
  // Only the first creation after arming is stamped, once the call has returned and whatever its
  // result.
  if (crash_armed && record->reporter_created == 0) {
    record->reporter_created = Now();
    StampEnd();
  }
  return created;
}

// The stamp comes before the real call, because a waiting process can start work the moment the
// event is set. The first event set after arming is taken as the request. The allocation snapshot
// shares its field with the in-process dump call, so a dump the module writes itself later
// replaces it.
BOOL WINAPI StampedSetEvent(HANDLE event) {
  if (crash_armed && record->request_signalled == 0) {
    record->allocations_at_dump_call = record->allocations;
    record->request_signalled = Now();
  }
  return real_set_event(event);
}

DWORD WINAPI StampedWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all,
                                           DWORD timeout_ms) {
  DWORD woken;
  {
    // The inner scope ends the timing as soon as the wait returns, before the stamps below are
    // taken.
    TimedCall timed(kInsideWaits);
    woken = real_wait_multiple(count, handles, all, timeout_ms);
  }
  // Only a return after the request counts, and only the first one. The wait's result is passed on
  // and not examined here.
  if (crash_armed && record->request_signalled != 0 && record->done_seen == 0) {
    record->done_seen = Now();
    StampEnd();
  }
  return woken;
}

// The file name is what follows the last slash or backslash: C:\Windows\System32\rpcrt4.dll gives
// rpcrt4.dll, matched without regard to case. Every other name, and a null one, is charged to
// kInsideLoadDbghelp. The scan is done before the timer starts.
HMODULE WINAPI TimedLoadLibraryW(LPCWSTR name) {
  const wchar_t* file = name;
  for (const wchar_t* at = name; at != nullptr && *at != L'\0'; ++at) {
    if (*at == L'\\' || *at == L'/') file = at + 1;
  }
  const bool rpcrt4 = file != nullptr && _wcsicmp(file, L"rpcrt4.dll") == 0;
  TimedCall timed(rpcrt4 ? kInsideLoadRpcrt4 : kInsideLoadDbghelp);
  return real_load_library(name);
}
BOOL WINAPI TimedFreeLibrary(HMODULE module) {
  TimedCall timed(kInsideFreeLibrary);
  return real_free_library(module);
}
// The pipe the module last opened to its server: its writes are counted.
HANDLE server_pipe = INVALID_HANDLE_VALUE;

HANDLE WINAPI TimedCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model) {
  // Opens of ordinary files are forwarded without being timed.
  if (!IsPipeName(name)) {
    return real_create_file(name, access, share, security, disposition, flags, model);
  }
  TimedCall timed(kInsidePipeOpen);
  const HANDLE pipe = real_create_file(name, access, share, security, disposition, flags, model);
  // A failed open keeps the handle remembered before.
  if (pipe != INVALID_HANDLE_VALUE) server_pipe = pipe;
  return pipe;
}
// Waiting for a free pipe instance is charged to the same kind as opening the pipe.
BOOL WINAPI TimedWaitNamedPipeW(LPCWSTR name, DWORD timeout_ms) {
  TimedCall timed(kInsidePipeOpen);
  return real_wait_named_pipe(name, timeout_ms);
}
BOOL WINAPI TimedTransactNamedPipe(HANDLE pipe, LPVOID in, DWORD in_size, LPVOID out,
                                   DWORD out_size, LPDWORD read, LPOVERLAPPED overlapped) {
  TimedCall timed(kInsideExchange);
  return real_transact(pipe, in, in_size, out, out_size, read, overlapped);
}
BOOL WINAPI TimedWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
  TimedCall timed(kInsideExchange);
  const BOOL wrote = real_write_file(file, data, size, written, overlapped);
  // An overlapped write that has started but not finished returns FALSE with ERROR_IO_PENDING, and
  // it counts as a write. The error code has to be read straight after the real call, before
  // another call can replace it. Unlike the time, this count depends neither on the phase nor on
  // the thread.
  if (file == server_pipe && (wrote || GetLastError() == ERROR_IO_PENDING)) {
    InterlockedIncrement(&record->pipe_writes);
  }
  return wrote;
}
// Timed for any handle, not just the server's pipe; the same holds for TimedWriteFile.
BOOL WINAPI TimedReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                          LPOVERLAPPED overlapped) {
  TimedCall timed(kInsideExchange);
  return real_read_file(file, data, size, read, overlapped);
}
// With `wait` set this blocks until the operation completes, so time spent waiting for an answer
// here falls under the exchange, not under kInsideWaits.
BOOL WINAPI TimedGetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes,
                                     BOOL wait) {
  TimedCall timed(kInsideExchange);
  return real_overlapped_result(file, overlapped, bytes, wait);
}
HANDLE WINAPI TimedOpenProcess(DWORD access, BOOL inherit, DWORD process_id) {
  TimedCall timed(kInsideAccounts);
  return real_open_process(access, inherit, process_id);
}
BOOL WINAPI TimedOpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  TimedCall timed(kInsideAccounts);
  return real_open_token(process, access, token);
}
BOOL WINAPI TimedGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID out,
                                     DWORD size, PDWORD needed) {
  TimedCall timed(kInsideAccounts);
  return real_token_information(token, kind, out, size, needed);
}
// Covers the creation only; what the new thread then does is not timed, as it has another thread
// id.
HANDLE WINAPI TimedCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                                LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                LPDWORD id) {
  TimedCall timed(kInsideThreadStart);
  return real_create_thread(security, stack, start, parameter, flags, id);
}
DWORD WINAPI TimedWaitForSingleObject(HANDLE handle, DWORD timeout_ms) {
  TimedCall timed(kInsideWaits);
  return real_wait_single(handle, timeout_ms);
}

// `real` points at the typed real_ pointer that receives the slot's old content. `allocator` marks
// the functions whose names go into the record's counted_allocators.
struct ImportHook {
  const char* dll;
  const char* function;
  void* stand_in;
  void** real;
  bool allocator;
};

// Drops the function type from the pointer's address, so that hooks with different signatures fit
// in one table.
template <typename Fn>
void** Slot(Fn& fn) {
  return reinterpret_cast<void**>(&fn);
}

const ImportHook kHooks[] = {
    {"msvcrt.dll", "malloc", reinterpret_cast<void*>(&CountedMalloc), Slot(real_malloc), true},
    {"msvcrt.dll", "calloc", reinterpret_cast<void*>(&CountedCalloc), Slot(real_calloc), true},
    {"msvcrt.dll", "realloc", reinterpret_cast<void*>(&CountedRealloc), Slot(real_realloc), true},
    {"msvcrt.dll", "_strdup", reinterpret_cast<void*>(&CountedStrdup), Slot(real_strdup), true},
    {"msvcrt.dll", "_wcsdup", reinterpret_cast<void*>(&CountedWcsdup), Slot(real_wcsdup), true},
    {"KERNEL32.dll", "HeapAlloc", reinterpret_cast<void*>(&CountedHeapAlloc),
     Slot(real_heap_alloc), true},
    {"KERNEL32.dll", "HeapReAlloc", reinterpret_cast<void*>(&CountedHeapReAlloc),
     Slot(real_heap_realloc), true},
    {"KERNEL32.dll", "LocalAlloc", reinterpret_cast<void*>(&CountedLocalAlloc),
     Slot(real_local_alloc), true},
    {"KERNEL32.dll", "GlobalAlloc", reinterpret_cast<void*>(&CountedGlobalAlloc),
     Slot(real_global_alloc), true},
    {"KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(&RedirectingGetProcAddress),
     Slot(real_get_proc_address), false},
    {"KERNEL32.dll", "CloseHandle", reinterpret_cast<void*>(&StampedCloseHandle),
     Slot(real_close_handle), false},
    {"KERNEL32.dll", "CreateProcessW", reinterpret_cast<void*>(&StampedCreateProcessW),
     Slot(real_create_process), false},
    {"KERNEL32.dll", "SetEvent", reinterpret_cast<void*>(&StampedSetEvent), Slot(real_set_event),
     false},
    {"KERNEL32.dll", "WaitForMultipleObjects",
     reinterpret_cast<void*>(&StampedWaitForMultipleObjects), Slot(real_wait_multiple), false},
    {"KERNEL32.dll", "LoadLibraryW", reinterpret_cast<void*>(&TimedLoadLibraryW),
     Slot(real_load_library), false},
    {"KERNEL32.dll", "FreeLibrary", reinterpret_cast<void*>(&TimedFreeLibrary),
     Slot(real_free_library), false},
    {"KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(&TimedCreateFileW),
     Slot(real_create_file), false},
    {"KERNEL32.dll", "WaitNamedPipeW", reinterpret_cast<void*>(&TimedWaitNamedPipeW),
     Slot(real_wait_named_pipe), false},
    {"KERNEL32.dll", "TransactNamedPipe", reinterpret_cast<void*>(&TimedTransactNamedPipe),
     Slot(real_transact), false},
    {"KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(&TimedWriteFile), Slot(real_write_file),
     false},
    {"KERNEL32.dll", "ReadFile", reinterpret_cast<void*>(&TimedReadFile), Slot(real_read_file),
     false},
    {"KERNEL32.dll", "GetOverlappedResult", reinterpret_cast<void*>(&TimedGetOverlappedResult),
     Slot(real_overlapped_result), false},
    {"KERNEL32.dll", "OpenProcess", reinterpret_cast<void*>(&TimedOpenProcess),
     Slot(real_open_process), false},
    {"ADVAPI32.dll", "OpenProcessToken", reinterpret_cast<void*>(&TimedOpenProcessToken),
     Slot(real_open_token), false},
    {"ADVAPI32.dll", "GetTokenInformation", reinterpret_cast<void*>(&TimedGetTokenInformation),
     Slot(real_token_information), false},
    {"KERNEL32.dll", "CreateThread", reinterpret_cast<void*>(&TimedCreateThread),
     Slot(real_create_thread), false},
    {"KERNEL32.dll", "WaitForSingleObject", reinterpret_cast<void*>(&TimedWaitForSingleObject),
     Slot(real_wait_single), false},
};

// Swaps one import slot of `module`; false when it imports no such function.
bool Redirect(HMODULE module, const ImportHook& hook) {
  // A module handle is the address at which the image is loaded; the table offsets below are
  // relative to it.
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    // The search goes on past a descriptor that matches the DLL but lacks the function, so a
    // second descriptor for the same DLL is looked at too.
    if (_stricmp(reinterpret_cast<char*>(base + entry->Name), hook.dll) != 0) continue;
    // The loader overwrites the FirstThunk array with function addresses, so the names are read
    // from the separate OriginalFirstThunk array when there is one.
    const DWORD names_at = entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk
                                                          : entry->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + names_at);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    // Both arrays run in step: the third name belongs to the third slot. A zero entry ends the
    // names.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to compare, and its value is not an offset that could be
      // followed.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<char*>(by_name->Name), hook.function) != 0) continue;
      DWORD protection = 0;
      // The import table may be mapped read-only, where the write below would fault. If the
      // protection cannot be changed, the slot stays as it was and the hook is not counted.
      if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE,
                          &protection)) {
        return false;
      }
      *hook.real = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<uintptr_t>(hook.stand_in);
      // Puts the former protection back. The last argument only receives the value being replaced,
      // since the call fails without a place to store it.
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
      return true;
    }
  }
  return false;
}

}  // namespace

int HookModuleImports(HMODULE module, BenchRecord* target) {
  record = target;
  int patched = 0;
  for (const ImportHook& hook : kHooks) {
    if (!Redirect(module, hook)) continue;
    ++patched;
    if (!hook.allocator) continue;
    char* names = record->counted_allocators;
    // The separator is added only when a name is already there, so the list must start out empty.
    // _TRUNCATE cuts a list that outgrows the array instead of treating it as an error.
    if (names[0] != '\0') strncat_s(names, sizeof(record->counted_allocators), " ", _TRUNCATE);
    strncat_s(names, sizeof(record->counted_allocators), hook.function, _TRUNCATE);
  }
  record->patched_imports = patched;
  return patched;
}

// Switching off keeps the total, and switching on again continues from it; only ArmCrashPath sets
// it back to zero.
void SetCounting(bool on) { InterlockedExchange(&counting, on ? 1 : 0); }

// Call it on the thread whose calls are to be timed, as the caller becomes that thread. Any value
// but kNoPhase is used as an index into the record's `inside` array.
void SetPhase(int measured) {
  // Stored before the phase, so that a new phase is not combined with an earlier caller's thread
  // id.
  phase_thread = GetCurrentThreadId();
  InterlockedExchange(&phase, measured);
}

// The count gathered so far is lost, so read it first. The time stamps are not cleared here, and
// those guarded by a test for zero are taken only if their fields are still zero.
void ArmCrashPath() {
  record->allocations = 0;
  SetCounting(true);
  // Set last, so that the first stamp finds the count already restarted and running.
  InterlockedExchange(&crash_armed, 1);
}

}  // namespace bench
