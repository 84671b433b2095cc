// Repeated initialisation and teardown leave the process as the first cycle
// left it: no handle, thread or address space grows with the cycles.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "crash_module.h"
#include "resource_usage.h"

namespace {

using crash::test::MeasureOwnUsage;
using crash::test::Usage;

void Cycle(const wchar_t* dir) {
  ASSERT_EQ(InitCrashModule(42, L"1.0", L"C:\\none.exe", L"", dir), 0);
  ASSERT_EQ(UnInitCrashModule(), 0);
}

TEST(Lifecycle, AThousandCyclesLeaveHandlesThreadsAndAddressSpaceAsTheFirst) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  Cycle(dir);
  const Usage first = MeasureOwnUsage();
  ASSERT_GT(first.handles, 0) << "the handle table cannot be read here";
  ASSERT_GT(first.threads, 0);
  for (int i = 1; i < 1000; ++i) {
    Cycle(dir);
    if (HasFatalFailure()) return;
  }
  const Usage last = MeasureOwnUsage();
  std::printf("after cycle 1: %ld handles, %ld threads, %llu KiB reserved\n", first.handles,
              first.threads, first.reserved / 1024);
  std::printf("after cycle 1000: %ld handles, %ld threads, %llu KiB reserved\n", last.handles,
              last.threads, last.reserved / 1024);
  EXPECT_EQ(last.handles, first.handles);
  EXPECT_EQ(last.threads, first.threads);
  // A thread's stack alone is a mebibyte: a leak of one per cycle would show
  // as a gigabyte. The allowance is for the heap's own growth.
  EXPECT_LE(last.reserved, first.reserved + 1024 * 1024);
}

}  // namespace
