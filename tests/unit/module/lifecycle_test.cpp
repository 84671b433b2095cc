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

namespace {

constexpr int kCallers = 4;
constexpr int kRaceRounds = 25;

// Callers let go at one moment, each making one call.
struct Race {
  HANDLE go;
  const wchar_t* dir;
  bool set_up;  // InitCrashModule, else UnInitCrashModule
  volatile LONG answers[3];  // how many answered 0, 1, anything else
};

DWORD WINAPI CallAtOnce(LPVOID parameter) {
  Race& race = *static_cast<Race*>(parameter);
  WaitForSingleObject(race.go, INFINITE);
  const int answer = race.set_up ? InitCrashModule(42, L"1.0", L"C:\\none.exe", L"", race.dir)
                                 : UnInitCrashModule();
  InterlockedIncrement(&race.answers[answer == 0 ? 0 : answer == 1 ? 1 : 2]);
  return 0;
}

void RunRace(Race& race) {
  race.answers[0] = race.answers[1] = race.answers[2] = 0;
  ResetEvent(race.go);
  HANDLE threads[kCallers];
  for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, CallAtOnce, &race, 0, nullptr);
  Sleep(5);
  SetEvent(race.go);
  WaitForMultipleObjects(kCallers, threads, TRUE, 30000);
  for (HANDLE thread : threads) CloseHandle(thread);
}

// Set-ups from four threads at once: exactly one wins with 0, the others
// answer 1 as a second call does; teardowns from four threads at once all
// answer 0 and leave nothing behind, round after round.
TEST(Lifecycle, FourThreadsSettingUpAndTearingDownAtOnceLeaveOneSetUpAndNoLeak) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  Race race = {CreateEventW(nullptr, TRUE, FALSE, nullptr), dir, true, {}};
  ASSERT_NE(race.go, nullptr);
  Usage first = {};
  for (int round = 0; round < kRaceRounds; ++round) {
    race.set_up = true;
    RunRace(race);
    EXPECT_EQ(1, race.answers[0]) << "set-ups that won, round " << round;
    EXPECT_EQ(kCallers - 1, race.answers[1]) << "round " << round;
    race.set_up = false;
    RunRace(race);
    EXPECT_EQ(kCallers, race.answers[0]) << "round " << round;
    // Teardown again is harmless.
    EXPECT_EQ(0, UnInitCrashModule());
    if (round == 0) first = MeasureOwnUsage();
    if (HasFailure()) break;
  }
  const Usage last = MeasureOwnUsage();
  EXPECT_EQ(last.handles, first.handles);
  EXPECT_EQ(last.threads, first.threads);
  CloseHandle(race.go);
}

}  // namespace
