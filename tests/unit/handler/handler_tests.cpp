#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "handler/crash_handler.h"
#include "handler/handler_stack.h"
#include "handler/handler_thread_mark.h"
#include "handler/handler_stack_guard.h"
#include "handler/handler_stack_lock.h"
#include "handler/interception.h"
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
    EXPECT_EQ(crash::HandlerStackLockHolders(), 0);
  }
  std::unique_ptr<CrashHandler> MakeHandler(crash::MiniDumpWriteDumpFn writer = nullptr) {
    return std::make_unique<CrashHandler>(dir_.path().c_str(), &table_.table, writer);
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
  EXPECT_FALSE(handler->IsOutOfProcess());
  ASSERT_NE(handler->handler_thread(), nullptr);
  EXPECT_TRUE(handler->handler_thread()->running());
  const crash::InProcessRoad* road = handler->in_process_road();
  ASSERT_NE(road, nullptr);
  EXPECT_NE(road->libraries().write_dump(), nullptr);
  EXPECT_EQ(road->write_dump(), road->libraries().write_dump());
  EXPECT_NE(road->libraries().create_uuid(), nullptr);
  EXPECT_NE(road->libraries().symbol_options().set, nullptr);
  EXPECT_NE(road->loader_lock().lock, nullptr);
  EXPECT_EQ(road->client_info().entries, table_.entries);
  EXPECT_EQ(road->client_info().count, 5);

  const std::wstring path = handler->location().file_path_text();
  const std::wstring prefix = dir_.path() + L"\\4711_1.0_";
  EXPECT_EQ(path.compare(0, prefix.size(), prefix), 0) << std::string(path.begin(), path.end());
  EXPECT_EQ(path.size(), prefix.size() + 17 + 4);
  EXPECT_STREQ(handler->location().dir_text(), dir_.path().c_str());
}

TEST_F(HandlerTest, ConstructionInstallsTheFilterAndTeardownRestoresIt) {
  ASSERT_FALSE(crash::HandlerStackLockExists());
  {
    auto handler = MakeHandler();
    EXPECT_EQ(handler->prior_exception_filter(), FilterA);
    EXPECT_EQ(CurrentFilter(), crash::OnUnhandledException);
    EXPECT_EQ(crash::ProcessHandlerStack().Size(), 1u);
    EXPECT_EQ(crash::ProcessHandlerStack().At(0), handler.get());
    EXPECT_TRUE(crash::HandlerStackLockExists());
    EXPECT_EQ(crash::HandlerStackLockHolders(), 1);
    // Construction leaves the runtime's hooks alone.
    EXPECT_EQ(CurrentInvalidParameterHook(), nullptr);
    EXPECT_EQ(CurrentPureCallHook(), nullptr);
  }
  EXPECT_EQ(CurrentFilter(), FilterA);
  EXPECT_FALSE(crash::ProcessHandlerStack().Exists());
  EXPECT_FALSE(crash::HandlerStackLockExists());

  // A later construction builds the stack and lock again and records the
  // filter in place at that moment.
  SetUnhandledExceptionFilter(FilterB);
  auto again = MakeHandler();
  EXPECT_EQ(again->prior_exception_filter(), FilterB);
  EXPECT_TRUE(crash::HandlerStackLockExists());
  EXPECT_EQ(crash::ProcessHandlerStack().Size(), 1u);
}

// A filter the host installed after set-up is the host's: teardown leaves
// it in place instead of putting back the one from before set-up.
TEST_F(HandlerTest, TeardownLeavesAFilterTheHostInstalledSinceInPlace) {
  {
    auto handler = MakeHandler();
    EXPECT_EQ(SetUnhandledExceptionFilter(FilterB), crash::OnUnhandledException);
  }
  EXPECT_EQ(CurrentFilter(), FilterB);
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
  ASSERT_EQ(crash::ProcessHandlerStack().Size(), 1u);
  EXPECT_EQ(crash::ProcessHandlerStack().At(0), bottom.get());
}

TEST_F(HandlerTest, RemovingTheBottomHandlerOfTwoWarnsOnceAndKeepsTheOther) {
  auto bottom = MakeHandler();
  auto top = MakeHandler();
  ::testing::internal::CaptureStderr();
  bottom.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: removing crash handler out of order\n");
  ASSERT_TRUE(crash::ProcessHandlerStack().Exists());
  ASSERT_EQ(crash::ProcessHandlerStack().Size(), 1u);
  EXPECT_EQ(crash::ProcessHandlerStack().At(0), top.get());
  // The bottom handler restored the filter it had replaced, whatever was
  // installed then.
  EXPECT_EQ(CurrentFilter(), FilterA);
}

TEST_F(HandlerTest, GuardSelectsFromTheTopAndPutsThePriorRuntimeHooksInPlace) {
  auto bottom = MakeHandler();
  auto top = MakeHandler();
  {
    crash::InterceptionGuard outer;
    EXPECT_EQ(outer.handler(), top.get());
    EXPECT_EQ(crash::HandlerStackGuard::Depth(), 1);
    // The filter stays the module's, so that another crashing thread waits.
    EXPECT_EQ(CurrentFilter(), crash::OnUnhandledException);
    EXPECT_EQ(CurrentInvalidParameterHook(), nullptr);
    EXPECT_EQ(CurrentPureCallHook(), nullptr);
    {
      crash::InterceptionGuard nested;
      EXPECT_EQ(nested.handler(), bottom.get());
      {
        // Every handler is dispatching: nothing is selected, nothing changes.
        crash::InterceptionGuard none;
        EXPECT_EQ(none.handler(), nullptr);
        EXPECT_EQ(crash::HandlerStackGuard::Depth(), 2);
      }
    }
    EXPECT_EQ(crash::HandlerStackGuard::Depth(), 1);
  }
  EXPECT_EQ(crash::HandlerStackGuard::Depth(), 0);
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
  *static_cast<bool*>(result) = guard.handler() == nullptr && crash::HandlerStackGuard::Depth() == 1;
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
  EXPECT_EQ(crash::HandlerStackGuard::Depth(), 0);
  EXPECT_EQ(CurrentFilter(), FilterA);
}

TEST_F(HandlerTest, FilterWithoutAnyHandlerLetsTheExceptionGoOn) {
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  CONTEXT context = {};
  EXCEPTION_POINTERS pointers = {&record, &context};
  EXPECT_EQ(crash::OnUnhandledException(&pointers), EXCEPTION_CONTINUE_SEARCH);
}

// A writer that keeps a handle to the thread it runs on.
HANDLE g_writer_thread = nullptr;
BOOL WINAPI KeepWriterThread(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                             PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION) {
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_writer_thread,
                  0, FALSE, DUPLICATE_SAME_ACCESS);
  return FALSE;
}

TEST_F(HandlerTest, TeardownStopsTheHandlerThreadCleanly) {
  auto handler = MakeHandler(KeepWriterThread);
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  CONTEXT context = {};
  EXCEPTION_POINTERS pointers = {&record, &context};
  EXPECT_FALSE(handler->RequestDump(&pointers, nullptr));
  ASSERT_NE(g_writer_thread, nullptr);
  crash::UniqueHandle thread(g_writer_thread);
  g_writer_thread = nullptr;
  ASSERT_NE(GetThreadId(thread.Get()), GetCurrentThreadId());
  Sleep(50);  // idle for a while, as a host's thread would be
  handler.reset();
  ASSERT_EQ(WaitForSingleObject(thread.Get(), 0), WAIT_OBJECT_0);
  DWORD code = 99;
  ASSERT_TRUE(GetExitCodeThread(thread.Get(), &code));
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
