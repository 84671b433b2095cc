#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "debug_output_capture.h"
#include "reporter/reporter.h"
#include "test_files.h"

namespace crash {
namespace {

using test::DebugOutputCapture;

constexpr DWORD kRecordWaitMs = 30000;
constexpr DWORD kPollMs = 10;

// The record a started program wrote: its command line as UTF-16.
std::wstring ReadUtf16File(const std::wstring& path) {
  const std::optional<std::string> bytes = test::ReadWholeFile(path);
  if (!bytes) return L"<unreadable>";
  if (bytes->size() % sizeof(wchar_t) != 0) return L"<odd size>";
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes->data()),
                      bytes->size() / sizeof(wchar_t));
}

// A copy of the recording program in a directory whose name has a space,
// and record files beside it. The environment names the record file that
// the next started program writes.
class ReporterLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.Child(L"bug reporter");
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
    reporter_ = dir_ + L"\\echo_args.exe";
    ASSERT_TRUE(CopyFileW((test::BinDir() + L"\\echo_args.exe").c_str(), reporter_.c_str(),
                          FALSE))
        << "echo_args.exe must be built beside the tests";
  }

  void TearDown() override {
    SetEnvironmentVariableW(L"CRASH_TEST_RECORD", nullptr);
    // A started program may still be closing down; give it a moment.
    for (int attempt = 0; attempt < 500 && !test::RemoveTree(scratch_.path()); ++attempt) {
      Sleep(kPollMs);
    }
  }

  std::wstring RecordTo(const wchar_t* name) {
    const std::wstring path = dir_ + L"\\" + name;
    DeleteFileW(path.c_str());
    SetEnvironmentVariableW(L"CRASH_TEST_RECORD", path.c_str());
    return path;
  }

  test::TempDir scratch_;
  std::wstring dir_;
  std::wstring reporter_;
};

TEST_F(ReporterLaunch, EmptyCommandStartsNothing) {
  for (const wchar_t* cmd : {L"", static_cast<const wchar_t*>(nullptr)}) {
    DebugOutputCapture output;
    EXPECT_EQ(-1, LaunchBugReporter(L"1", L"v", cmd, L"para", L"D:\\d.dmp"));
    EXPECT_EQ(std::vector<std::wstring>{kCmdEmptyMessage}, output.Messages());
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
}

TEST_F(ReporterLaunch, MissingProgramFailsAndSaysWhyAndWhereTheDumpStays) {
  const std::wstring missing = dir_ + L"\\no such reporter.exe";
  DebugOutputCapture output;
  SetLastError(0);
  EXPECT_EQ(-1, LaunchBugReporter(L"1", L"v", missing.c_str(), L"", L"D:\\d.dmp"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_EQ(std::vector<std::wstring>{std::wstring(kCreateProcessFailedMessage) + L" \"" +
                                      missing + L"\" cannot be started (error 2); the dump "
                                                 L"stays: D:\\d.dmp"},
            output.Messages());
}

TEST(LaunchFailure, NamesTheProgramTheReasonAndTheDump) {
  wchar_t line[kLaunchFailureUnits];
  ComposeLaunchFailure(L"C:\\r.exe", 5, L"", line);
  EXPECT_EQ(std::wstring(kCreateProcessFailedMessage) + L" \"C:\\r.exe\" cannot be started (error 5)",
            line);
  ComposeLaunchFailure(L"C:\\r.exe", 0, L"C:\\d\\1.dmp", line);
  EXPECT_EQ(std::wstring(kCreateProcessFailedMessage) +
                L" \"C:\\r.exe\" cannot be started (its command line does not fit); the dump "
                L"stays: C:\\d\\1.dmp",
            line);
  const std::wstring huge(3000, L'x');
  ComposeLaunchFailure(huge.c_str(), 2, huge.c_str(), line);
  EXPECT_EQ(kLaunchFailureUnits - 1, std::wcslen(line)) << "cut, and terminated";
}

TEST_F(ReporterLaunch, StartedProgramReceivesTheComposedLine) {
  const std::wstring record = RecordTo(L"first.rec");
  const wchar_t* para = L"lang=en mode=\"silent run\"";
  const wchar_t* dump = L"D:\\Dumps\\4711_2.5.0_20240315093012345.dmp";
  {
    DebugOutputCapture output;
    ASSERT_EQ(0, LaunchBugReporter(L"4711", L"2.5.0", reporter_.c_str(), para, dump));
    EXPECT_TRUE(output.Messages().empty());
  }
  wchar_t expected[kCommandLineUnits];
  ASSERT_TRUE(ComposeReporterCommandLine(L"4711", L"2.5.0", reporter_.c_str(), para, dump,
                                         expected));
  ASSERT_TRUE(test::WaitForFile(record, kRecordWaitMs));
  EXPECT_EQ(std::wstring(expected), ReadUtf16File(record));
}

TEST_F(ReporterLaunch, LineThatDoesNotFitStartsNothing) {
  const std::wstring refused_record = RecordTo(L"first.rec");
  const std::wstring long_para(kCommandLineUnits, L'p');
  {
    DebugOutputCapture output;
    EXPECT_EQ(-1, LaunchBugReporter(L"1", L"v", reporter_.c_str(), long_para.c_str(), L""));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), GetLastError());
    EXPECT_EQ(std::vector<std::wstring>{std::wstring(kCreateProcessFailedMessage) + L" \"" +
                                        reporter_ +
                                        L"\" cannot be started (its command line does not fit)"},
              output.Messages());
  }
  // A program started by the refused call would have been under way before
  // this one, which is waited for.
  const std::wstring later_record = RecordTo(L"second.rec");
  ASSERT_EQ(0, LaunchBugReporter(L"1", L"v", reporter_.c_str(), L"", L""));
  ASSERT_TRUE(test::WaitForFile(later_record, kRecordWaitMs));
  EXPECT_FALSE(test::FileExists(refused_record));
}

// The four texts come from the table by exact name (case and length count),
// the last entry of a name winning; a name that is missing reads as "".
TEST_F(ReporterLaunch, FromTheTableByExactNameTheLastEntryWinning) {
  ClientInfoEntry entries[8] = {};
  auto set = [&](int i, const wchar_t* name, const wchar_t* value) {
    wcscpy(entries[i].name, name);
    wcscpy(entries[i].value, value);
  };
  set(0, L"cmd", L"lower");
  set(1, L"CMD ", L"blank");
  set(2, L"VID", L"first");
  set(3, L"PID", L"-7");
  set(4, L"VID", L"second");
  set(5, L"DMPDIR", L"C:\\d");
  set(6, L"CMD", reporter_.c_str());
  set(7, L"para", L"not the PARA");

  const std::wstring record = RecordTo(L"first.rec");
  ASSERT_EQ(0, LaunchBugReporterFromTable(entries, 8, L"D:\\d.dmp"));
  wchar_t expected[kCommandLineUnits];
  ASSERT_TRUE(
      ComposeReporterCommandLine(L"-7", L"second", reporter_.c_str(), L"", L"D:\\d.dmp", expected));
  ASSERT_TRUE(test::WaitForFile(record, kRecordWaitMs));
  EXPECT_EQ(std::wstring(expected), ReadUtf16File(record));

  // Without the CMD entry (only the look-alikes before it), nothing starts.
  DebugOutputCapture output;
  EXPECT_EQ(-1, LaunchBugReporterFromTable(entries, 6, L"D:\\d.dmp"));
  EXPECT_EQ(std::vector<std::wstring>{kCmdEmptyMessage}, output.Messages());
  EXPECT_EQ(-1, LaunchBugReporterFromTable(nullptr, 0, L""));
}

}  // namespace
}  // namespace crash
