// The loader lock: telling whether the calling thread holds it, and the
// bounded try to take it for the writer, measured in elapsed time.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "handler/loader_lock.h"

namespace {

using crash::BindLoaderLockCalls;
using crash::IsLoaderLockHeldByThisThread;
using crash::LoaderLockCalls;
using crash::LoaderLockHold;

TEST(LoaderLock, IsHeldByTheThreadThatTookItAndByNoOther) {
  const LoaderLockCalls calls = BindLoaderLockCalls();
  ASSERT_NE(nullptr, calls.lock);
  ASSERT_NE(nullptr, calls.is_locked_by_thread);
  ASSERT_NE(nullptr, calls.loader_lock);
  EXPECT_FALSE(IsLoaderLockHeldByThisThread(calls));

  ULONG disposition = 0;
  ULONG_PTR cookie = 0;
  ASSERT_EQ(0, calls.lock(0, &disposition, &cookie));
  const bool held_here = IsLoaderLockHeldByThisThread(calls);
  calls.unlock(0, cookie);
  EXPECT_TRUE(held_here);
  EXPECT_FALSE(IsLoaderLockHeldByThisThread(calls));

  // Held by another thread: not by this one.
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread other([&] {
    ULONG other_disposition = 0;
    ULONG_PTR other_cookie = 0;
    calls.lock(0, &other_disposition, &other_cookie);
    SetEvent(taken);
    WaitForSingleObject(release, 10000);
    calls.unlock(0, other_cookie);
  });
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken, 10000));
  const bool held_while_other_holds = IsLoaderLockHeldByThisThread(calls);
  SetEvent(release);
  other.join();
  CloseHandle(taken);
  CloseHandle(release);
  EXPECT_FALSE(held_while_other_holds);
}

TEST(LoaderLock, WithoutItsCallsNoThreadCountsAsHoldingIt) {
  EXPECT_FALSE(IsLoaderLockHeldByThisThread(LoaderLockCalls()));
}

// Each try takes a quarter of a second, as a try does when the machine is
// busy, and never gets the lock.
constexpr DWORD kSlowTryMs = 250;
std::atomic<int> slow_tries{0};

LONG NTAPI SlowTryThatNeverGetsTheLock(ULONG, ULONG* disposition, ULONG_PTR*) {
  ++slow_tries;
  Sleep(kSlowTryMs);
  *disposition = 2;  // not acquired
  return 0;
}

LONG NTAPI NeverCalledUnlock(ULONG, ULONG_PTR) { return 0; }

TEST(LoaderLock, TheWriterGivesUpAfterItsBoundInElapsedTimeHoweverLongEachTryTakes) {
  LoaderLockCalls calls;
  calls.lock = SlowTryThatNeverGetsTheLock;
  calls.unlock = NeverCalledUnlock;
  // A bound that counted its sleeps would try 500 times here, more than two
  // minutes; the test gives it twice the bound and a little.
  constexpr DWORD kWaitMs = 2 * crash::kLoaderLockWaitMs + 2000;
  std::atomic<bool> held{true};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    LoaderLockHold hold(calls);
    held = hold.held();
    returned = true;
  });
  const ULONGLONG start = GetTickCount64();
  while (!returned && GetTickCount64() - start < kWaitMs) Sleep(20);
  const ULONGLONG waited = GetTickCount64() - start;
  std::printf("gave up after %llu ms and %d tries of %lu ms each\n", waited, slow_tries.load(),
              kSlowTryMs);
  if (!returned) {
    // The thread still runs: the process ends with the test's failure.
    waiter.detach();
    FAIL() << "still trying after " << waited << " ms, " << slow_tries << " tries";
  }
  waiter.join();
  EXPECT_FALSE(held);
  EXPECT_LE(slow_tries, static_cast<int>(crash::kLoaderLockWaitMs / kSlowTryMs) + 2);
}

// The loader's own list answers what is loaded, by file name in any case,
// with a reference taken; a name not loaded is not loaded by the look-up.
TEST(LoadedModules, FoundByFileNameWithAReferenceAndNeverLoaded) {
  const wchar_t* names[] = {L"KERNEL32.dll", L"ntdll.DLL", L"msvcr80.dll", L"no such.dll"};
  crash::UniqueLibrary found[4];
  crash::FindLoadedModules(names, 4, found);
  EXPECT_EQ(found[0].Get(), GetModuleHandleW(L"kernel32.dll"));
  EXPECT_EQ(found[1].Get(), GetModuleHandleW(L"ntdll.dll"));
  EXPECT_EQ(found[2].Get(), nullptr);
  EXPECT_EQ(found[3].Get(), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"msvcr80.dll"), nullptr) << "the look-up loaded it";
  // Each reference is the caller's own: dropping it by hand succeeds once.
  for (crash::UniqueLibrary& module : found) {
    if (module) {
      EXPECT_TRUE(FreeLibrary(module.Release()));
    }
  }
}

}  // namespace
