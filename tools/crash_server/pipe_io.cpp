#include "pipe_io.h"

#include "win/win.h"

namespace crash {
namespace server {
namespace {

// Finishes one overlapped operation within `timeout_ms`, or until `stop`
// (when given) is set; 0 or the error. An operation not finished in time is
// cancelled and waited for, since the OVERLAPPED lives on the caller's stack.
DWORD FinishIo(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, DWORD timeout_ms,
               DWORD& bytes, HANDLE stop = nullptr) {
  bytes = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) return GetLastError();
  const HANDLE waits[] = {overlapped.hEvent, stop};
  const DWORD count = stop != nullptr ? 2 : 1;
  if (WaitForMultipleObjects(count, waits, FALSE, timeout_ms) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
    return WAIT_TIMEOUT;
  }
  if (!GetOverlappedResult(pipe, &overlapped, &bytes, TRUE)) return GetLastError();
  return 0;
}

// Every operation gets a fresh OVERLAPPED and event: under Wine a reused
// one can report the previous operation's byte count.
struct FreshOverlapped {
  FreshOverlapped() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    overlapped.hEvent = event.Get();
  }
  UniqueHandle event;
  OVERLAPPED overlapped = {};
};

}  // namespace

bool ConnectInstance(HANDLE pipe, HANDLE stop) {
  FreshOverlapped io;
  if (!io.event) return false;
  if (ConnectNamedPipe(pipe, &io.overlapped)) return true;
  if (GetLastError() == ERROR_PIPE_CONNECTED) return true;
  DWORD bytes = 0;
  return FinishIo(pipe, io.overlapped, FALSE, INFINITE, bytes, stop) == 0;
}

bool ReadMessage(HANDLE pipe, PipeMessage& out, DWORD& bytes, DWORD timeout_ms) {
  out = PipeMessage();
  FreshOverlapped io;
  if (!io.event) return false;
  const BOOL started = ReadFile(pipe, &out, sizeof(out), nullptr, &io.overlapped);
  return FinishIo(pipe, io.overlapped, started, timeout_ms, bytes) == 0;
}

bool WriteMessage(HANDLE pipe, const PipeMessage& message, DWORD timeout_ms) {
  FreshOverlapped io;
  if (!io.event) return false;
  const BOOL started = WriteFile(pipe, &message, sizeof(message), nullptr, &io.overlapped);
  DWORD bytes = 0;
  return FinishIo(pipe, io.overlapped, started, timeout_ms, bytes) == 0 &&
         bytes == sizeof(message);
}

bool ReadClient(HANDLE process, uint32_t address, void* out, size_t size) {
  if (address == 0) return false;
  SIZE_T read = 0;
  return ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)),
                           out, size, &read) &&
         read == size;
}

bool DuplicateInto(HANDLE process, HANDLE source, DWORD access, uint32_t& remote) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), source, process, &copy, access, FALSE, 0)) {
    return false;
  }
  remote = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(copy));
  return true;
}

void CloseInClient(HANDLE process, uint32_t remote) {
  if (remote == 0) return;
  DuplicateHandle(process, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(remote)), nullptr,
                  nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
}

bool IsPipeNameServed() {
  if (WaitNamedPipeW(kServerPipeName, 1)) return true;
  return GetLastError() != ERROR_FILE_NOT_FOUND;
}

bool IsHeldElsewhere(HANDLE own) {
  struct ObjectBasicInformation {
    ULONG attributes;
    ACCESS_MASK granted_access;
    ULONG handle_count;
    ULONG pointer_count;
    ULONG reserved[10];
  };
  using NtQueryObjectFn = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  constexpr int kObjectBasicInformation = 0;
  static const auto query = reinterpret_cast<NtQueryObjectFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  ObjectBasicInformation info = {};
  // Unknown counts as still registered: forgetting a live host loses a dump.
  if (query == nullptr ||
      query(own, kObjectBasicInformation, &info, sizeof(info), nullptr) != 0) {
    return true;
  }
  return info.handle_count > 1;
}

bool ReadCrashDescription(HANDLE process, uint32_t exception_pointers, EXCEPTION_RECORD& record,
                          CONTEXT& context) {
  EXCEPTION_POINTERS remote = {};
  if (!ReadClient(process, exception_pointers, &remote, sizeof(remote)) ||
      !ReadClient(process, WireAddress(remote.ExceptionRecord), &record, sizeof(record)) ||
      !ReadClient(process, WireAddress(remote.ContextRecord), &context, sizeof(context))) {
    return false;
  }
  record.ExceptionRecord = nullptr;
  if (record.NumberParameters > EXCEPTION_MAXIMUM_PARAMETERS) {
    record.NumberParameters = EXCEPTION_MAXIMUM_PARAMETERS;
  }
  return true;
}

}  // namespace server
}  // namespace crash
