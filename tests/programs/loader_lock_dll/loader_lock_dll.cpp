// A DLL whose DllMain blocks, so that the thread running it holds the
// loader lock while the host faults on another thread. It blocks once: in
// its DLL_PROCESS_ATTACH, or, when the host's environment asks for it, in the
// first DLL_THREAD_ATTACH after it was loaded. The wait is bounded (by the
// host's environment, or long), so a host nobody killed still ends.
#include <windows.h>

#include <cwchar>
#include <string>

#include "crash_host_protocol.h"

namespace {

volatile LONG blocked_once = 0;

std::wstring WithProcessId(const wchar_t* prefix) {
  return prefix + std::to_wstring(GetCurrentProcessId());
}

DWORD HoldMs() {
  wchar_t value[16];
  DWORD length = GetEnvironmentVariableW(crash_host::kLoaderHoldVariable, value, 16);
  if (length == 0 || length >= 16) return crash_host::kLoaderHoldMs;
  return static_cast<DWORD>(std::wcstoul(value, nullptr, 10));
}

void BlockOnce() {
  if (InterlockedExchange(&blocked_once, 1) != 0) return;
  HANDLE blocked = OpenEventW(EVENT_MODIFY_STATE, FALSE,
                              WithProcessId(crash_host::kLoaderBlockedEvent).c_str());
  HANDLE release =
      CreateEventW(nullptr, TRUE, FALSE, WithProcessId(crash_host::kLoaderReleaseEvent).c_str());
  if (blocked != nullptr) SetEvent(blocked);
  if (release != nullptr) WaitForSingleObject(release, HoldMs());
  if (release != nullptr) CloseHandle(release);
  if (blocked != nullptr) CloseHandle(blocked);
}

bool BlockOnThreadAttach() {
  wchar_t value[8];
  return GetEnvironmentVariableW(crash_host::kLoaderBlockOnThreadVariable, value, 8) != 0;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH && !BlockOnThreadAttach()) BlockOnce();
  if (reason == DLL_THREAD_ATTACH && BlockOnThreadAttach()) BlockOnce();
  return TRUE;
}
