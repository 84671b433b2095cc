// The hand-off to the handler thread, with a recording road behind it:
// each request reaches the road on the handler thread with its own values,
// and a thread that has gone answers "no dump" at once.
#include <gtest/gtest.h>

#include "handler/handler_thread.h"
#include "handler/loader_lock.h"

namespace {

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

}  // namespace
