#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "handler/crash_handler.h"
#include "handler/handler_stack.h"
#include "handler/handler_testing.h"
#include "handler_test_support.h"

using crash::CrashHandler;
using crash_test::CurrentFilter;
using crash_test::CurrentInvalidParameterHook;
using crash_test::CurrentPureCallHook;
using crash::test::TempDir;
using crash_test::TestTable;

namespace {

LONG WINAPI FilterA(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }
LONG WINAPI FilterB(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// Leaves the process's filter and runtime hooks as it found them.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_filter_ = SetUnhandledExceptionFilter(FilterA);
    saved_invalid_ = _set_invalid_parameter_handler(nullptr);
    saved_purecall_ = _set_purecall_handler(nullptr);
  }
  void TearDown() override {
    SetUnhandledExceptionFilter(saved_filter_);
    _set_invalid_parameter_handler(saved_invalid_);
    _set_purecall_handler(saved_purecall_);
    EXPECT_EQ(crash::HandlerInstances(), 0);
  }
  std::unique_ptr<CrashHandler> MakeHandler() {
    return std::make_unique<CrashHandler>(dir_.path().c_str(), &table_.table);
  }

  TempDir dir_;
  TestTable table_{L"4711", L"1.0", L"", L"", dir_.path().c_str()};

 private:
  LPTOP_LEVEL_EXCEPTION_FILTER saved_filter_ = nullptr;
  crash::InvalidParameterHook saved_invalid_ = nullptr;
  crash::PureCallHook saved_purecall_ = nullptr;
};

TEST_F(HandlerTest, InProcessSetUpPreparesEverythingTheCrashPathNeeds) {
  auto handler = MakeHandler();
  crash::CrashHandlerTesting inside(*handler);
  EXPECT_FALSE(handler->IsOutOfProcess());
  EXPECT_FALSE(inside.has_server_client());
  EXPECT_TRUE(inside.has_handler_thread());
  EXPECT_TRUE(inside.has_signals());
  EXPECT_TRUE(inside.has_request_lock());
  EXPECT_TRUE(inside.has_dump_library());
  EXPECT_NE(inside.write_dump(), nullptr);
  EXPECT_TRUE(inside.has_uuid_library());
  EXPECT_NE(inside.create_uuid(), nullptr);
  EXPECT_EQ(inside.info_entries(), table_.entries);
  EXPECT_EQ(inside.info_count(), 5);
  EXPECT_EQ(inside.hook_mask(), crash::kHookExceptionFilter);
  ASSERT_EQ(inside.extra_memory().count, 1u);
  EXPECT_EQ(inside.extra_memory().items[0].base, 0u);

  const std::wstring path = handler->location().dump_file_path_text;
  const std::wstring prefix = dir_.path() + L"\\4711_1.0_";
  EXPECT_EQ(path.compare(0, prefix.size(), prefix), 0) << std::string(path.begin(), path.end());
  EXPECT_EQ(path.size(), prefix.size() + 17 + 4);
  EXPECT_STREQ(handler->location().dump_dir_text, dir_.path().c_str());
}

TEST_F(HandlerTest, ConstructionInstallsTheFilterAndTeardownRestoresIt) {
  ASSERT_FALSE(crash::HandlerStackLockExists());
  {
    auto handler = MakeHandler();
    EXPECT_EQ(handler->prior_exception_filter(), FilterA);
    EXPECT_EQ(CurrentFilter(), crash::OnUnhandledException);
    EXPECT_EQ(crash::HandlerStackSize(), 1u);
    EXPECT_EQ(crash::HandlerStackAt(0), handler.get());
    EXPECT_TRUE(crash::HandlerStackLockExists());
    EXPECT_EQ(crash::HandlerInstances(), 1);
    // Construction leaves the runtime's hooks alone.
    EXPECT_EQ(CurrentInvalidParameterHook(), nullptr);
    EXPECT_EQ(CurrentPureCallHook(), nullptr);
  }
  EXPECT_EQ(CurrentFilter(), FilterA);
  EXPECT_FALSE(crash::HandlerStackExists());
  EXPECT_FALSE(crash::HandlerStackLockExists());

  // A later construction builds the stack and lock again and records the
  // filter in place at that moment.
  SetUnhandledExceptionFilter(FilterB);
  auto again = MakeHandler();
  EXPECT_EQ(again->prior_exception_filter(), FilterB);
  EXPECT_TRUE(crash::HandlerStackLockExists());
  EXPECT_EQ(crash::HandlerStackSize(), 1u);
}

TEST_F(HandlerTest, TeardownRestoresANullPriorFilter) {
  SetUnhandledExceptionFilter(nullptr);
  { auto handler = MakeHandler(); }
  EXPECT_EQ(CurrentFilter(), nullptr);
}

TEST_F(HandlerTest, RemovingTheTopHandlerOfTwoIsQuiet) {
  auto bottom = MakeHandler();
  auto top = MakeHandler();
  EXPECT_EQ(top->prior_exception_filter(), crash::OnUnhandledException);
  ::testing::internal::CaptureStderr();
  top.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(crash::HandlerStackSize(), 1u);
  EXPECT_EQ(crash::HandlerStackAt(0), bottom.get());
}

TEST_F(HandlerTest, RemovingTheBottomHandlerOfTwoWarnsOnceAndKeepsTheOther) {
  auto bottom = MakeHandler();
  auto top = MakeHandler();
  ::testing::internal::CaptureStderr();
  bottom.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: removing crash handler out of order\n");
  ASSERT_TRUE(crash::HandlerStackExists());
  ASSERT_EQ(crash::HandlerStackSize(), 1u);
  EXPECT_EQ(crash::HandlerStackAt(0), top.get());
  // The bottom handler restored the filter it had replaced, whatever was
  // installed then.
  EXPECT_EQ(CurrentFilter(), FilterA);
}

TEST_F(HandlerTest, GuardSelectsFromTheTopAndPutsThePriorRuntimeHooksInPlace) {
  auto bottom = MakeHandler();
  auto top = MakeHandler();
  {
    crash::HandlerStackGuard outer;
    EXPECT_EQ(outer.handler(), top.get());
    EXPECT_EQ(crash::HandlerStackDepth(), 1);
    // The filter stays the module's, so that another crashing thread waits.
    EXPECT_EQ(CurrentFilter(), crash::OnUnhandledException);
    EXPECT_EQ(CurrentInvalidParameterHook(), nullptr);
    EXPECT_EQ(CurrentPureCallHook(), nullptr);
    {
      crash::HandlerStackGuard nested;
      EXPECT_EQ(nested.handler(), bottom.get());
      {
        // Every handler is dispatching: nothing is selected, nothing changes.
        crash::HandlerStackGuard none;
        EXPECT_EQ(none.handler(), nullptr);
        EXPECT_EQ(crash::HandlerStackDepth(), 2);
      }
    }
    EXPECT_EQ(crash::HandlerStackDepth(), 1);
  }
  EXPECT_EQ(crash::HandlerStackDepth(), 0);
  EXPECT_EQ(CurrentFilter(), crash::OnUnhandledException);
  EXPECT_EQ(CurrentInvalidParameterHook(), crash::OnInvalidParameter);
  EXPECT_EQ(CurrentPureCallHook(), crash::OnPureCall);

  // Teardown restores only the filter; the runtime hooks stay the module's.
  top.reset();
  bottom.reset();
  EXPECT_EQ(CurrentFilter(), FilterA);
  EXPECT_EQ(CurrentInvalidParameterHook(), crash::OnInvalidParameter);
  EXPECT_EQ(CurrentPureCallHook(), crash::OnPureCall);
}

DWORD WINAPI GuardOnADispatchingHandlerThread(LPVOID result) {
  crash::HandlerThreadDispatch dispatching;
  crash::HandlerStackGuard guard;
  *static_cast<bool*>(result) = guard.handler() == nullptr && crash::HandlerStackDepth() == 1;
  return 0;
}

TEST_F(HandlerTest, AHandlerThreadInsideItsDispatchSelectsNothingAndDoesNotWait) {
  auto handler = MakeHandler();
  crash::HandlerStackGuard requester;  // holds the lock, as a waiting requester does
  ASSERT_EQ(requester.handler(), handler.get());
  bool selected_nothing = false;
  crash::UniqueHandle thread(
      CreateThread(nullptr, 0, GuardOnADispatchingHandlerThread, &selected_nothing, 0, nullptr));
  ASSERT_TRUE(thread);
  ASSERT_EQ(WaitForSingleObject(thread.Get(), 10000), WAIT_OBJECT_0) << "it waited for the lock";
  EXPECT_TRUE(selected_nothing);
}

TEST_F(HandlerTest, GuardWithoutAnyHandlerSelectsNothingAndHoldsNothing) {
  crash::HandlerStackGuard guard;
  EXPECT_EQ(guard.handler(), nullptr);
  EXPECT_EQ(crash::HandlerStackDepth(), 0);
  EXPECT_EQ(CurrentFilter(), FilterA);
}

TEST_F(HandlerTest, FilterWithoutAnyHandlerLetsTheExceptionGoOn) {
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  CONTEXT context = {};
  EXCEPTION_POINTERS pointers = {&record, &context};
  EXPECT_EQ(crash::OnUnhandledException(&pointers), EXCEPTION_CONTINUE_SEARCH);
}

TEST_F(HandlerTest, TeardownStopsTheHandlerThreadCleanly) {
  auto handler = MakeHandler();
  HANDLE thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), crash::CrashHandlerTesting(*handler).handler_thread(),
                              GetCurrentProcess(), &thread, 0, FALSE, DUPLICATE_SAME_ACCESS));
  crash::UniqueHandle owned(thread);
  Sleep(50);  // idle for a while, as a host's thread would be
  handler.reset();
  ASSERT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  DWORD code = 99;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
}

TEST(AssertionInfoRecord, NullTextsReadNullAndLongOnesAreCut) {
  crash::AssertionInfo info;
  crash::FillAssertionInfo(info, nullptr, nullptr, nullptr, 0, crash::kAssertionInvalidParameter);
  EXPECT_STREQ(info.expression, L"(null)");
  EXPECT_STREQ(info.function, L"(null)");
  EXPECT_STREQ(info.file, L"(null)");
  EXPECT_EQ(info.line, 0u);
  EXPECT_EQ(info.type, 1u);
  for (int i = 7; i < crash::kAssertionTextUnits; ++i) ASSERT_EQ(info.expression[i], 0) << i;

  const std::wstring long_text(200, L'x');
  crash::FillAssertionInfo(info, long_text.c_str(), L"f", L"file.cpp", 42, 2);
  EXPECT_EQ(std::wstring(info.expression), std::wstring(127, L'x'));
  EXPECT_STREQ(info.function, L"f");
  EXPECT_STREQ(info.file, L"file.cpp");
  EXPECT_EQ(info.line, 42u);
  EXPECT_EQ(info.type, 2u);
}

}  // namespace
