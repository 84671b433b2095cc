// A -1 from InitCrashModule says why: one line on the debugger output
// naming the broken rule, and ERROR_INVALID_PARAMETER as the thread's last
// error. An accepted call says nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "crash_module.h"
#include "debug_output_capture.h"

namespace crash {
namespace {

using test::DebugOutputCapture;

TEST(InitDiagnostics, EachRefusalNamesItsRuleAndSetsTheLastError) {
  const std::wstring long_text(256, L'x');
  const std::wstring long_dir = L"C:\\" + std::wstring(253, L'd');
  struct Case {
    int pid;
    const wchar_t* vid;
    const wchar_t* cmd;
    const wchar_t* para;
    const wchar_t* dmpdir;
    const wchar_t* line;
  };
  const Case cases[] = {
      {0, L"1", nullptr, nullptr, L"C:\\d",
       L"InitCrashModule returns -1: pid is 0; it must be nonzero."},
      {1, nullptr, nullptr, nullptr, L"C:\\d",
       L"InitCrashModule returns -1: vid is null; it must be a text."},
      {1, L"1", nullptr, nullptr, L"dumps",
       L"InitCrashModule returns -1: dmpdir must be an absolute path that begins with a drive "
       L"letter and a colon."},
      {1, L"1", nullptr, nullptr, nullptr,
       L"InitCrashModule returns -1: dmpdir must be an absolute path that begins with a drive "
       L"letter and a colon."},
      {1, long_text.c_str(), nullptr, nullptr, L"C:\\d",
       L"InitCrashModule returns -1: vid is longer than 255 units."},
      {1, L"1", long_text.c_str(), nullptr, L"C:\\d",
       L"InitCrashModule returns -1: cmd is longer than 255 units."},
      {1, L"1", nullptr, long_text.c_str(), L"C:\\d",
       L"InitCrashModule returns -1: para is longer than 255 units (crash_reporter can read its "
       L"options from a file named with settings=)."},
      {1, L"1", nullptr, nullptr, long_dir.c_str(),
       L"InitCrashModule returns -1: dmpdir is longer than 255 units."},
  };
  for (const Case& c : cases) {
    DebugOutputCapture output;
    SetLastError(0);
    EXPECT_EQ(-1, InitCrashModule(c.pid, c.vid, c.cmd, c.para, c.dmpdir)) << c.line;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << c.line;
    EXPECT_EQ(std::vector<std::wstring>{c.line}, output.Messages());
  }
}

TEST(InitDiagnostics, AnAcceptedCallSaysNothing) {
  wchar_t temp[MAX_PATH] = {};
  ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
  DebugOutputCapture output;
  ASSERT_EQ(0, InitCrashModule(7, L"1.0", nullptr, nullptr, temp));
  EXPECT_EQ(1, InitCrashModule(7, L"1.0", nullptr, nullptr, temp));
  EXPECT_EQ(0, UnInitCrashModule());
  EXPECT_TRUE(output.Messages().empty());
}

}  // namespace
}  // namespace crash
