// The loader lock, held for the in-process writer, which needs it: taken
// try-only within a bound, since a thread that holds it for good (stuck in a
// DllMain, or the crashing thread itself) would keep the dump and the
// crashing process waiting for ever.
#pragma once

#include <windows.h>

#include <cstddef>

#include "win/win.h"

namespace crash {

using LockLoaderFn = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using UnlockLoaderFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);
using IsLockedByThreadFn = ULONG(NTAPI*)(RTL_CRITICAL_SECTION* section);

constexpr DWORD kLoaderLockWaitMs = 5000;
constexpr DWORD kLoaderLockPollMs = 10;

// The loader lock's own calls, and the lock itself, bound at set-up since
// binding them later would itself need the lock. Null on a platform
// without them.
struct LoaderLockCalls {
  LockLoaderFn lock = nullptr;
  UnlockLoaderFn unlock = nullptr;
  IsLockedByThreadFn is_locked_by_thread = nullptr;
  RTL_CRITICAL_SECTION* loader_lock = nullptr;
};
LoaderLockCalls BindLoaderLockCalls();

// Whether the calling thread holds the loader lock: it runs a DllMain, or a
// DLL's global constructor or destructor. No thread can start or end until
// it lets go. False when that cannot be told.
bool IsLoaderLockHeldByThisThread(const LoaderLockCalls& calls);

// For each of `names` (file names such as L"msvcrt.dll", case ignored) the
// module of that name when it is loaded, with a reference taken that `out`
// owns, else none; nothing is ever loaded. The loader's own module list
// is read under the loader lock: asking the system by name costs a search of
// the library path for every name that is not loaded (about 0.2 ms each
// under Wine). Falls back on GetModuleHandleExW where the list cannot be read.
void FindLoadedModules(const wchar_t* const* names, size_t count, UniqueLibrary* out);

// Holds the loader lock for a scope when it can be had within
// kLoaderLockWaitMs of elapsed time, however long each try takes; held() is
// false otherwise. Without the lock's calls (another platform) it counts as
// held.
class LoaderLockHold {
 public:
  // `progress`, when given, is counted up at every try: the wait is bounded
  // by itself, and someone watching for a stall must not take it for one.
  explicit LoaderLockHold(const LoaderLockCalls& calls, volatile LONG* progress = nullptr);
  ~LoaderLockHold();
  LoaderLockHold(const LoaderLockHold&) = delete;
  LoaderLockHold& operator=(const LoaderLockHold&) = delete;
  bool held() const { return held_; }

 private:
  UnlockLoaderFn unlock_ = nullptr;
  ULONG_PTR cookie_ = 0;
  bool held_ = false;
  bool owns_ = false;
};

}  // namespace crash
