// The hand-off to the handler thread, with a recording road behind it:
// each request reaches the road on the handler thread with its own values,
// and a thread that has gone answers "no dump" at once.
#include <gtest/gtest.h>

#include <cstdio>

#include "handler/handler_thread.h"
#include "handler/loader_lock.h"
#include "win/win.h"

namespace {

// Writes `step` onto the stack, as every call of a running writer does.
__attribute__((noinline)) void StepOnTheStack(int step) {
  volatile int frame[16];
  for (volatile int& slot : frame) slot = step;
}

// A road whose dump takes `ticks` steps of `step_ms` each, counting each
// one as progress (or, `quiet`, only changing its stack, as a writer that
// waits on the system at every step does), or (`stuck`) waits for
// `release` without any.
struct TimedRoad : crash::DumpRoad {
  bool Dump(const crash::DumpRequest& request) override {
    if (stuck) {
      WaitForSingleObject(release.Get(), INFINITE);
      return true;
    }
    for (int i = 0; i < ticks; ++i) {
      Sleep(step_ms);
      if (quiet) {
        StepOnTheStack(i);
      } else {
        crash::TickProgress(request);
      }
    }
    return true;
  }
  int ticks = 0;
  DWORD step_ms = 0;
  bool quiet = false;
  bool stuck = false;
  crash::UniqueHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

struct RecordingRoad : crash::DumpRoad {
  bool Dump(const crash::DumpRequest& request) override {
    ++calls;
    thread = GetCurrentThreadId();
    seen = request;
    if (exit_thread) ExitThread(7);
    return answer;
  }
  int calls = 0;
  DWORD thread = 0;
  crash::DumpRequest seen;
  bool answer = true;
  bool exit_thread = false;
};

TEST(HandlerThread, EachRequestReachesTheRoadOnTheHandlerThreadWithItsOwnValues) {
  RecordingRoad road;
  crash::HandlerThread handler_thread(road, crash::BindLoaderLockCalls());
  ASSERT_TRUE(handler_thread.running());
  EXCEPTION_POINTERS first = {};
  EXCEPTION_POINTERS second = {};
  const crash::AssertionInfo assertion = {};
  const struct {
    EXCEPTION_POINTERS* exception;
    const crash::AssertionInfo* assertion;
    DWORD requester;
    bool answer;
  } cases[] = {{&first, nullptr, 11, true}, {&second, &assertion, 12, false}, {nullptr, nullptr, 0, true}};
  int calls = 0;
  for (const auto& c : cases) {
    road.answer = c.answer;
    crash::DumpRequest request;
    request.exception = c.exception;
    request.assertion = c.assertion;
    request.requester_thread_id = c.requester;
    EXPECT_EQ(handler_thread.Dump(request), c.answer);
    EXPECT_EQ(road.calls, ++calls);
    EXPECT_NE(road.thread, GetCurrentThreadId());
    EXPECT_EQ(road.seen.exception, c.exception);
    EXPECT_EQ(road.seen.assertion, c.assertion);
    EXPECT_EQ(road.seen.requester_thread_id, c.requester);
  }
}

TEST(HandlerThread, AStoppedThreadAnswersNoDumpWithoutTheRoad) {
  RecordingRoad road;
  crash::HandlerThread handler_thread(road, crash::BindLoaderLockCalls());
  handler_thread.Stop();
  EXPECT_FALSE(handler_thread.running());
  EXPECT_FALSE(handler_thread.Dump(crash::DumpRequest()));
  EXPECT_EQ(road.calls, 0);
}

TEST(HandlerThread, AThreadThatDiesInsideTheRoadAnswersNoDumpInsteadOfWaiting) {
  RecordingRoad road;
  road.exit_thread = true;
  crash::HandlerThread handler_thread(road, crash::BindLoaderLockCalls());
  EXPECT_FALSE(handler_thread.Dump(crash::DumpRequest()));
  EXPECT_EQ(road.calls, 1);
}

// The stall bound counts from the last progress, not from the start: a dump
// that takes four stall bounds or more but moves within each is never cut,
// whether it calls back or (starved, waiting on the system for each step,
// using next to no processor time) only keeps changing its stack, which
// counts when seen at three looks.
TEST(HandlerThread, AMovingDumpIsNeverCut) {
  const struct {
    const char* name;
    bool quiet;
    int ticks;
    DWORD stall_ms;
  } cases[] = {{"calling back", false, 25, 250}, {"moving only its stack", true, 50, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimedRoad road;
    road.ticks = c.ticks;
    road.step_ms = 50;
    road.quiet = c.quiet;
    crash::HandlerThreadBounds bounds;
    bounds.stall_ms = c.stall_ms;
    crash::HandlerThread handler_thread(road, crash::BindLoaderLockCalls(), bounds);
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(handler_thread.Dump(crash::DumpRequest()));
    EXPECT_GE(GetTickCount64() - start, 4u * c.stall_ms);
    EXPECT_FALSE(handler_thread.stalled());
  }
}

TEST(HandlerThread, AStalledDumpIsGivenUpAfterTheBoundAndLaterRequestsAnswerAtOnce) {
  TimedRoad road;
  road.stuck = true;
  crash::HandlerThreadBounds bounds;
  bounds.stall_ms = 300;
  crash::HandlerThread handler_thread(road, crash::BindLoaderLockCalls(), bounds);
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(handler_thread.Dump(crash::DumpRequest()));
  const ULONGLONG waited = GetTickCount64() - start;
  EXPECT_GE(waited, 300u);
  EXPECT_LT(waited, 3000u);
  EXPECT_TRUE(handler_thread.stalled());
  const ULONGLONG again = GetTickCount64();
  EXPECT_FALSE(handler_thread.Dump(crash::DumpRequest()));
  EXPECT_LT(GetTickCount64() - again, 100u);
  SetEvent(road.release.Get());
}

// A thread that never comes back is ended within the one stop bound, the
// wait for it to end after termination included.
DWORD WINAPI RequestAndWait(LPVOID handler_thread) {
  static_cast<crash::HandlerThread*>(handler_thread)->Dump(crash::DumpRequest());
  return 0;
}

TEST(HandlerThread, AThreadThatNeverReturnsIsEndedWithinTheOneStopBound) {
  TimedRoad road;
  road.stuck = true;
  crash::HandlerThreadBounds bounds;
  bounds.stop_ms = 1500;
  bounds.stall_ms = 60000;
  crash::HandlerThread handler_thread(road, crash::BindLoaderLockCalls(), bounds);
  crash::UniqueHandle requester(
      CreateThread(nullptr, 0, RequestAndWait, &handler_thread, 0, nullptr));
  ASSERT_TRUE(requester);
  Sleep(200);  // the request is inside the road now
  const ULONGLONG start = GetTickCount64();
  handler_thread.Stop();
  const ULONGLONG took = GetTickCount64() - start;
  std::printf("a handler thread that never returned was ended in %llu ms (bound %lu ms)\n", took,
              bounds.stop_ms);
  EXPECT_LE(took, bounds.stop_ms + 250u);
  EXPECT_FALSE(handler_thread.running());
  // The requester wakes once the thread has ended.
  EXPECT_EQ(WaitForSingleObject(requester.Get(), 5000), WAIT_OBJECT_0);
}

}  // namespace
