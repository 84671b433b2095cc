#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <memory>
#include <string>

#include "crash_module.h"
#include "handler/crash_handler.h"
#include "handler/handler_stack.h"
#include "handler/handler_stack_guard.h"
#include "handler/handler_stack_lock.h"
#include "handler/interception.h"
#include "module/arguments.h"
#include "module/module_state.h"

namespace crash {
namespace {

struct StoredValues {
  const wchar_t* pid;
  const wchar_t* vid;
  const wchar_t* cmd;
  const wchar_t* para;
  const wchar_t* dmpdir;
};

// Every test leaves the module uninitialised, whatever it did.
class EntryPoints : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(0, UnInitCrashModule()); }

  static void ExpectHoldsNothing() {
    EXPECT_FALSE(crash::ProcessModule().initialised());
    EXPECT_EQ(nullptr, crash::ProcessModule().info_entries());
    EXPECT_EQ(0, crash::ProcessModule().info_count());
    EXPECT_EQ(nullptr, crash::ProcessModule().handler());
  }

  static void ExpectStored(const StoredValues& expected) {
    ASSERT_TRUE(crash::ProcessModule().initialised());
    ASSERT_NE(nullptr, crash::ProcessModule().info_entries());
    ASSERT_EQ(kClientInfoCount, crash::ProcessModule().info_count());
    const wchar_t* names[kClientInfoCount] = {L"PID", L"VID", L"CMD", L"PARA", L"DMPDIR"};
    const wchar_t* values[kClientInfoCount] = {expected.pid, expected.vid, expected.cmd,
                                               expected.para, expected.dmpdir};
    for (int i = 0; i < kClientInfoCount; ++i) {
      EXPECT_EQ(std::wstring(names[i]), std::wstring(crash::ProcessModule().info_entries()[i].name));
      EXPECT_EQ(std::wstring(values[i]), std::wstring(crash::ProcessModule().info_entries()[i].value)) << names[i];
    }
    // The handler was given the stored table and the stored directory.
    const CrashHandler* handler = crash::ProcessModule().handler();
    ASSERT_NE(nullptr, handler);
    EXPECT_EQ(crash::ProcessModule().info_entries(), handler->in_process_road()->client_info().entries);
    EXPECT_EQ(kClientInfoCount, handler->in_process_road()->client_info().count);
    EXPECT_EQ(std::wstring(expected.dmpdir), std::wstring(handler->location().dump_dir));
  }
};

struct RejectedCase {
  int pid;
  const wchar_t* vid;
  const wchar_t* dmpdir;
};

TEST_F(EntryPoints, RejectedArgumentsLeaveNothingHeld) {
  const std::wstring long_vid(256, L'v');
  const std::wstring long_dir = L"D:" + std::wstring(254, L'd');
  const RejectedCase cases[] = {
      {0, L"v", L"D:\\dumps"},      {1, nullptr, L"D:\\dumps"},  {1, L"v", nullptr},
      {1, L"v", L""},               {1, L"v", L"D"},             {1, L"v", L"\\\\server\\dumps"},
      {1, long_vid.c_str(), L"D:"}, {1, L"v", long_dir.c_str()},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const RejectedCase& c = cases[i];
    EXPECT_EQ(-1, InitCrashModule(c.pid, c.vid, L"cmd", L"para", c.dmpdir)) << "case " << i;
    ExpectHoldsNothing();
  }
  const std::wstring long_text(256, L'c');
  EXPECT_EQ(-1, InitCrashModule(1, L"v", long_text.c_str(), nullptr, L"D:\\dumps"));
  EXPECT_EQ(-1, InitCrashModule(1, L"v", nullptr, long_text.c_str(), L"D:\\dumps"));
  ExpectHoldsNothing();
}

struct AcceptedCase {
  int pid;
  const wchar_t* vid;
  const wchar_t* cmd;
  const wchar_t* para;
  const wchar_t* dmpdir;
  StoredValues stored;
};

TEST_F(EntryPoints, AcceptedArgumentsAreStoredInTheirOrder) {
  const std::wstring max_text(255, L'x');
  const std::wstring max_dir = L"D:" + std::wstring(253, L'd');
  const wchar_t* max = max_text.c_str();
  const AcceptedCase cases[] = {
      {4711, L"2.5.0", L"D:\\r.exe", L"lang=en", L"D:\\Dumps",
       {L"4711", L"2.5.0", L"D:\\r.exe", L"lang=en", L"D:\\Dumps"}},
      {-7, L"", nullptr, nullptr, L"X:", {L"-7", L"", L"", L"", L"X:"}},
      {INT_MIN, L"v", L"", L"", L"7:\\", {L"-2147483648", L"v", L"", L"", L"7:\\"}},
      {INT_MAX, max, max, max, max_dir.c_str(),
       {L"2147483647", max, max, max, max_dir.c_str()}},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.stored.pid);
    ASSERT_EQ(0, InitCrashModule(c.pid, c.vid, c.cmd, c.para, c.dmpdir));
    ExpectStored(c.stored);
    EXPECT_EQ(0, UnInitCrashModule());
    ExpectHoldsNothing();
  }
}

TEST_F(EntryPoints, MostNegativeNumberIsStoredAs11Units) {
  ASSERT_EQ(0, InitCrashModule(INT_MIN, L"v", nullptr, nullptr, L"D:\\dumps"));
  EXPECT_EQ(11u, wcslen(crash::ProcessModule().info_entries()[kPidIndex].value));
}

TEST_F(EntryPoints, SecondInitChangesNothing) {
  ASSERT_EQ(0, InitCrashModule(1, L"first", L"D:\\r.exe", L"p", L"D:\\dumps"));
  const ClientInfoEntry* entries = crash::ProcessModule().info_entries();
  const CrashHandler* handler = crash::ProcessModule().handler();

  EXPECT_EQ(1, InitCrashModule(0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, InitCrashModule(2, L"second", L"E:\\s.exe", L"q", L"E:\\other"));
  EXPECT_EQ(entries, crash::ProcessModule().info_entries());
  EXPECT_EQ(handler, crash::ProcessModule().handler());
  ExpectStored({L"1", L"first", L"D:\\r.exe", L"p", L"D:\\dumps"});
}

TEST_F(EntryPoints, UnInitWithoutInitDoesNothing) {
  EXPECT_EQ(0, UnInitCrashModule());
  ExpectHoldsNothing();
  EXPECT_EQ(0, UnInitCrashModule());
  ExpectHoldsNothing();
}

TEST_F(EntryPoints, InitAgainAfterUnInitTakesTheNewValues) {
  ASSERT_EQ(0, InitCrashModule(1, L"first", L"D:\\r.exe", L"p", L"D:\\dumps"));
  ASSERT_EQ(0, UnInitCrashModule());
  ExpectHoldsNothing();
  ASSERT_EQ(0, InitCrashModule(-2, L"second", nullptr, L"q r", L"E:\\other"));
  ExpectStored({L"-2", L"second", L"", L"q r", L"E:\\other"});
  EXPECT_EQ(1u, crash::ProcessHandlerStack().Size());
}

TEST_F(EntryPoints, HostMayFreeItsStringsAfterInit) {
  const wchar_t* originals[] = {L"2.5.0", L"D:\\Tools\\reporter.exe", L"lang=en", L"D:\\Dumps"};
  std::unique_ptr<wchar_t[]> copies[4];
  for (int i = 0; i < 4; ++i) {
    const size_t units = wcslen(originals[i]) + 1;
    copies[i].reset(new wchar_t[units]);
    wmemcpy(copies[i].get(), originals[i], units);
  }
  ASSERT_EQ(0, InitCrashModule(4711, copies[0].get(), copies[1].get(), copies[2].get(),
                               copies[3].get()));
  for (auto& copy : copies) {
    wmemset(copy.get(), L'#', wcslen(copy.get()));
    copy.reset();
  }
  ExpectStored({L"4711", originals[0], originals[1], originals[2], originals[3]});
}

}  // namespace
}  // namespace crash
