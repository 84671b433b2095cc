// Taking the loader lock try-only, within a bound.
#include "handler/loader_lock.h"

namespace crash {
namespace {

constexpr ULONG kLoaderLockTryOnly = 2;
constexpr ULONG kLoaderLockAcquired = 1;

}  // namespace

LoaderLockCalls BindLoaderLockCalls() {
  LoaderLockCalls calls;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return calls;
  calls.lock = reinterpret_cast<LockLoaderFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
  calls.unlock = reinterpret_cast<UnlockLoaderFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  return calls;
}

LoaderLockHold::LoaderLockHold(const LoaderLockCalls& calls) {
  if (calls.lock == nullptr || calls.unlock == nullptr) {
    held_ = true;
    return;
  }
  for (DWORD waited = 0;; waited += kLoaderLockPollMs) {
    ULONG disposition = 0;
    if (calls.lock(kLoaderLockTryOnly, &disposition, &cookie_) == 0 &&
        disposition == kLoaderLockAcquired) {
      unlock_ = calls.unlock;
      held_ = owns_ = true;
      return;
    }
    if (waited >= kLoaderLockWaitMs) return;
    Sleep(kLoaderLockPollMs);
  }
}

LoaderLockHold::~LoaderLockHold() {
  if (owns_) unlock_(0, cookie_);
}

}  // namespace crash
