// Dump requests of a client whose three handles are set directly, as a
// registration would leave them: what is filled in, and which signal counts.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "server_client/server_client.h"

namespace crash {
namespace {

HANDLE Duplicate(HANDLE source, DWORD access) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, access, FALSE, 0);
  return copy;
}

// The server's side of the three handles; the client holds copies with the
// rights a crash server gives.
class RegisteredClient : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(request_ && done_ && liveness_);
    Register(EVENT_MODIFY_STATE | SYNCHRONIZE);
    ASSERT_TRUE(client_.IsRegistered());
  }

  void Register(DWORD done_access) {
    client_.TakeRegistration(UniqueHandle(Duplicate(request_.Get(), EVENT_MODIFY_STATE)),
                             UniqueHandle(Duplicate(done_.Get(), done_access)),
                             UniqueHandle(Duplicate(liveness_.Get(), SYNCHRONIZE)), 1);
  }
  bool Requested() { return WaitForSingleObject(request_.Get(), 0) == WAIT_OBJECT_0; }

  UniqueHandle request_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  UniqueHandle done_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle liveness_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  CrashServerClient client_{nullptr, MiniDumpNormal};
  EXCEPTION_POINTERS pointers_ = {};
};

TEST(CrashServerClientUnregistered, RequestFailsAndTouchesNothing) {
  CrashServerClient client(nullptr, MiniDumpNormal);
  AssertionInfo assertion = {};
  assertion.type = kAssertionPureCall;
  EXCEPTION_POINTERS pointers = {};
  EXPECT_FALSE(client.RequestServerDump(&pointers, &assertion));
  EXPECT_EQ(client.crash_fields().exception, nullptr);
  EXPECT_EQ(client.crash_fields().thread_id, 0u);
  EXPECT_EQ(client.crash_fields().assertion.type, 0u);
}

TEST_F(RegisteredClient, LivenessSignalledEndsTheRequestWithFailure) {
  SetEvent(liveness_.Get());
  EXPECT_FALSE(client_.RequestServerDump(&pointers_, nullptr));
  EXPECT_TRUE(Requested());
}

TEST_F(RegisteredClient, DoneCountsAlsoWhenLivenessFollowsAtOnce) {
  // Whether the wait begins before, between or after the two signals, done
  // is the first handle and wins.
  std::thread server([this] {
    WaitForSingleObject(request_.Get(), 10000);
    SetEvent(done_.Get());
    SetEvent(liveness_.Get());
  });
  EXPECT_TRUE(client_.RequestServerDump(&pointers_, nullptr));
  server.join();
}

TEST_F(RegisteredClient, ADoneLeftFromAnEarlierRequestDoesNotCount) {
  SetEvent(done_.Get());
  std::thread server([this] {
    WaitForSingleObject(request_.Get(), 10000);
    SetEvent(liveness_.Get());
  });
  EXPECT_FALSE(client_.RequestServerDump(&pointers_, nullptr));
  server.join();
}

TEST_F(RegisteredClient, FillsTheFieldsBeforeSignallingAndTrueWhenDone) {
  AssertionInfo assertion = {};
  wcscpy(assertion.expression, L"x != nullptr");
  assertion.line = 12;
  assertion.type = kAssertionInvalidParameter;
  DWORD seen_thread = 0;
  EXCEPTION_POINTERS* seen_exception = nullptr;
  AssertionInfo seen_assertion = {};
  std::thread server([&] {
    if (WaitForSingleObject(request_.Get(), 10000) != WAIT_OBJECT_0) return;
    seen_thread = client_.crash_fields().thread_id;
    seen_exception = client_.crash_fields().exception;
    seen_assertion = client_.crash_fields().assertion;
    SetEvent(done_.Get());
  });
  EXPECT_TRUE(client_.RequestServerDump(&pointers_, &assertion));
  server.join();
  EXPECT_EQ(seen_thread, GetCurrentThreadId());
  EXPECT_EQ(seen_exception, &pointers_);
  EXPECT_EQ(std::memcmp(&seen_assertion, &assertion, sizeof(assertion)), 0);
}

TEST_F(RegisteredClient, ARequestWithoutAssertionClearsTheEarlierRecord) {
  AssertionInfo assertion = {};
  assertion.type = kAssertionPureCall;
  SetEvent(liveness_.Get());
  EXPECT_FALSE(client_.RequestServerDump(&pointers_, &assertion));
  EXPECT_EQ(client_.crash_fields().assertion.type, kAssertionPureCall);
  EXPECT_FALSE(client_.RequestServerDump(&pointers_, nullptr));
  const AssertionInfo zero = {};
  EXPECT_EQ(std::memcmp(&client_.crash_fields().assertion, &zero, sizeof(zero)), 0);
}

TEST_F(RegisteredClient, ADoneEventThatCannotBeResetFailsWithoutRaisingTheRequest) {
  Register(SYNCHRONIZE);
  EXPECT_FALSE(client_.RequestServerDump(&pointers_, nullptr));
  EXPECT_FALSE(Requested());
  EXPECT_TRUE(client_.IsRegistered());
}

}  // namespace
}  // namespace crash
