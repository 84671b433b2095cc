#include "pipe_io.h"

#include "server_client/bounded_io.h"
#include "win/win.h"

namespace crash {
namespace server {

bool ConnectInstance(HANDLE pipe, HANDLE stop) {
  return ConnectWithin(pipe, INFINITE, stop) == 0;
}

bool ReadMessage(HANDLE pipe, PipeMessage& out, DWORD& bytes, DWORD timeout_ms) {
  out = PipeMessage();
  return ReadWithin(pipe, &out, sizeof(out), bytes, timeout_ms) == 0;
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
  // Taken over into this process and closed here: this Wine refuses a
  // close in another process without a target (error 6) and closes nothing.
  HANDLE taken = nullptr;
  if (DuplicateHandle(process, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(remote)),
                      GetCurrentProcess(), &taken, 0, FALSE,
                      DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS)) {
    CloseHandle(taken);
  }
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
