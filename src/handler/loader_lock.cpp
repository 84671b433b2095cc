// Taking the loader lock try-only, within a bound, and telling whether the
// calling thread holds it.
#include "handler/loader_lock.h"

#include <winternl.h>

#include <cstddef>

namespace crash {
namespace {

constexpr ULONG kLoaderLockTryOnly = 2;
constexpr ULONG kLoaderLockAcquired = 1;
// Where the process environment block keeps its pointer to the loader lock
// (PEB.LoaderLock), unchanged since the first Windows NT.
constexpr size_t kPebLoaderLockOffset = sizeof(void*) == 4 ? 0xA0 : 0x110;

using QueryProcessFn = LONG(NTAPI*)(HANDLE process, PROCESSINFOCLASS kind, PVOID out,
                                    ULONG size, PULONG written);

RTL_CRITICAL_SECTION* ProcessLoaderLock(HMODULE ntdll) {
  const auto query = reinterpret_cast<QueryProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic = {};
  if (query == nullptr ||
      query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof(basic), nullptr) != 0 ||
      basic.PebBaseAddress == nullptr) {
    return nullptr;
  }
  const auto* peb = reinterpret_cast<const unsigned char*>(basic.PebBaseAddress);
  return *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + kPebLoaderLockOffset);
}

}  // namespace

LoaderLockCalls BindLoaderLockCalls() {
  LoaderLockCalls calls;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return calls;
  calls.lock = reinterpret_cast<LockLoaderFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
  calls.unlock = reinterpret_cast<UnlockLoaderFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  calls.is_locked_by_thread = reinterpret_cast<IsLockedByThreadFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlIsCriticalSectionLockedByThread")));
  calls.loader_lock = ProcessLoaderLock(ntdll);
  return calls;
}

bool IsLoaderLockHeldByThisThread(const LoaderLockCalls& calls) {
  if (calls.is_locked_by_thread == nullptr || calls.loader_lock == nullptr) return false;
  return calls.is_locked_by_thread(calls.loader_lock) != 0;
}

LoaderLockHold::LoaderLockHold(const LoaderLockCalls& calls) {
  if (calls.lock == nullptr || calls.unlock == nullptr) {
    held_ = true;
    return;
  }
  // Elapsed time, not a count of sleeps: a sleep lasts at least a timer
  // tick (15.6 ms on Windows), and each try may take a while itself.
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    ULONG disposition = 0;
    if (calls.lock(kLoaderLockTryOnly, &disposition, &cookie_) == 0 &&
        disposition == kLoaderLockAcquired) {
      unlock_ = calls.unlock;
      held_ = owns_ = true;
      return;
    }
    if (GetTickCount64() - start >= kLoaderLockWaitMs) return;
    Sleep(kLoaderLockPollMs);
  }
}

LoaderLockHold::~LoaderLockHold() {
  if (owns_) unlock_(0, cookie_);
}

}  // namespace crash
