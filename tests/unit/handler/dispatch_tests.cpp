// The filter and the dispatch with a handler whose writer is a recording
// function: which thread writes, what it is given, and the verdicts.
#include <gtest/gtest.h>

#include <memory>

#include "handler/crash_handler.h"
#include "handler/handler_stack.h"
#include "handler/handler_stack_guard.h"
#include "handler/handler_stack_lock.h"
#include "handler/interception.h"
#include "handler_test_support.h"

using crash::CrashHandler;
using crash::test::TempDir;
using crash_test::TestTable;

namespace {

struct WriterRecord {
  int calls = 0;
  BOOL result = TRUE;
  DWORD writer_thread = 0;
  DWORD exception_thread = 0;
  EXCEPTION_POINTERS* pointers = nullptr;
  ULONG stream_count = 0;
  crash::HandlerInfoStream info = {};
};
WriterRecord g_writer;

BOOL WINAPI RecordingWriter(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                            PMINIDUMP_EXCEPTION_INFORMATION exception,
                            PMINIDUMP_USER_STREAM_INFORMATION streams,
                            PMINIDUMP_CALLBACK_INFORMATION) {
  ++g_writer.calls;
  g_writer.writer_thread = GetCurrentThreadId();
  if (exception != nullptr) {
    g_writer.exception_thread = exception->ThreadId;
    g_writer.pointers = exception->ExceptionPointers;
  }
  g_writer.stream_count = streams->UserStreamCount;
  memcpy(&g_writer.info, streams->UserStreamArray[0].Buffer, sizeof(g_writer.info));
  return g_writer.result;
}

int g_prior_calls = 0;
LONG g_prior_verdict = EXCEPTION_CONTINUE_SEARCH;
LONG WINAPI PriorFilter(EXCEPTION_POINTERS*) {
  ++g_prior_calls;
  return g_prior_verdict;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_writer = WriterRecord();
    g_prior_calls = 0;
    g_prior_verdict = EXCEPTION_CONTINUE_SEARCH;
    saved_filter_ = SetUnhandledExceptionFilter(PriorFilter);
    handler_ = MakeHandler();
    record_.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    RtlCaptureContext(&context_);
  }
  void TearDown() override {
    handler_.reset();
    SetUnhandledExceptionFilter(saved_filter_);
    _set_invalid_parameter_handler(nullptr);
    _set_purecall_handler(nullptr);
  }
  std::unique_ptr<CrashHandler> MakeHandler() {
    return std::make_unique<CrashHandler>(dir_.path().c_str(), &table_.table, RecordingWriter);
  }
  LONG Intercept(DWORD code) {
    record_.ExceptionCode = code;
    return crash::OnUnhandledException(&pointers_);
  }

  TempDir dir_;
  // An empty command: a successful dump then only reports "cmd is empty".
  TestTable table_{L"1", L"v", L"", L"", dir_.path().c_str()};
  std::unique_ptr<CrashHandler> handler_;
  EXCEPTION_RECORD record_ = {};
  CONTEXT context_ = {};
  EXCEPTION_POINTERS pointers_ = {&record_, &context_};

 private:
  LPTOP_LEVEL_EXCEPTION_FILTER saved_filter_ = nullptr;
};

TEST_F(DispatchTest, ACrashIsWrittenByTheHandlerThreadForTheCrashingThread) {
  EXPECT_EQ(Intercept(EXCEPTION_ACCESS_VIOLATION), EXCEPTION_EXECUTE_HANDLER);
  ASSERT_EQ(g_writer.calls, 1);
  EXPECT_NE(g_writer.writer_thread, GetCurrentThreadId());
  EXPECT_EQ(g_writer.exception_thread, GetCurrentThreadId());
  EXPECT_EQ(g_writer.pointers, &pointers_);
  EXPECT_EQ(g_writer.stream_count, 1u);
  EXPECT_EQ(g_writer.info.valid_flags, 3u);
  EXPECT_EQ(g_writer.info.writer_thread_id, g_writer.writer_thread);
  EXPECT_EQ(g_writer.info.requester_thread_id, GetCurrentThreadId());
  EXPECT_EQ(g_prior_calls, 0);
}

TEST_F(DispatchTest, DebugEventsGoToThePriorFilterUndumped) {
  g_prior_verdict = EXCEPTION_CONTINUE_EXECUTION;
  EXPECT_EQ(Intercept(EXCEPTION_BREAKPOINT), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(Intercept(EXCEPTION_SINGLE_STEP), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(g_writer.calls, 0);
  EXPECT_EQ(g_prior_calls, 2);

  handler_->SetDumpDebugEvents(true);
  EXPECT_EQ(Intercept(EXCEPTION_BREAKPOINT), EXCEPTION_EXECUTE_HANDLER);
  EXPECT_EQ(g_writer.calls, 1);
}

TEST_F(DispatchTest, AFailedDumpLeavesTheVerdictToThePriorFilterOrZero) {
  g_writer.result = FALSE;
  g_prior_verdict = EXCEPTION_EXECUTE_HANDLER;
  EXPECT_EQ(Intercept(EXCEPTION_ACCESS_VIOLATION), EXCEPTION_EXECUTE_HANDLER);
  EXPECT_EQ(g_prior_calls, 1);

  // A handler set up with no filter before it answers "go on searching".
  handler_.reset();
  SetUnhandledExceptionFilter(nullptr);
  handler_ = MakeHandler();
  EXPECT_EQ(Intercept(EXCEPTION_ACCESS_VIOLATION), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(g_prior_calls, 1);
}

TEST_F(DispatchTest, ASecondDispatchTargetsTheSamePathAndFindsItTaken) {
  EXPECT_EQ(Intercept(EXCEPTION_ACCESS_VIOLATION), EXCEPTION_EXECUTE_HANDLER);
  EXPECT_EQ(Intercept(EXCEPTION_ACCESS_VIOLATION), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(g_writer.calls, 1);
  EXPECT_EQ(g_prior_calls, 1);
}

bool Veto(void*, EXCEPTION_POINTERS*, const crash::AssertionInfo*) { return false; }
bool g_after_result = true;
bool g_after_seen = false;
bool After(const wchar_t*, const wchar_t*, void*, EXCEPTION_POINTERS*,
           const crash::AssertionInfo*, bool succeeded) {
  g_after_seen = succeeded;
  return g_after_result;
}

TEST_F(DispatchTest, CallbacksVetoOrOverrideTheOutcome) {
  handler_->SetDumpCallbacks(Veto, After, nullptr);
  EXPECT_FALSE(handler_->RequestDump(&pointers_, nullptr));
  EXPECT_EQ(g_writer.calls, 0);

  handler_->SetDumpCallbacks(nullptr, After, nullptr);
  g_writer.result = FALSE;
  g_after_result = true;
  EXPECT_TRUE(handler_->RequestDump(&pointers_, nullptr));
  EXPECT_FALSE(g_after_seen);
}

}  // namespace
