// What every in-process crash test shares: a scratch directory, a dump
// directory two missing levels below it, the recording bug reporter copied
// to a path with a space and its count of runs, and the five values the
// host is given.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "command_line_record.h"
#include "crash_host_protocol.h"
#include "dump_name_check.h"
#include "crash_host_run.h"
#include "host_values.h"
#include "test_dump.h"
#include "test_files.h"

namespace crash {
namespace test {

class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dump_dir_ = scratch_.Child(L"dumps\\nested");
    std::wstring reporter_dir = scratch_.Child(L"bug reporter");
    ASSERT_TRUE(CreateDirectoryW(reporter_dir.c_str(), nullptr));
    reporter_ = reporter_dir + L"\\" + kRecordingReporter;
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\" + kRecordingReporter).c_str(), reporter_.c_str(), TRUE))
        << "error " << GetLastError();
  }

  // A run of `exe` with the fixture's five values, `--crash kind` and `extra`;
  // later options override earlier ones.
  CrashHostLaunch Launch(const wchar_t* exe, const wchar_t* kind,
                         std::vector<std::wstring> extra = {}) const {
    CrashHostLaunch launch;
    launch.exe = exe;
    launch.arguments = {L"--pid",  kHostPidText, L"--vid",    kHostVid,  L"--cmd",   reporter_,
                        L"--para", kHostPara,    L"--dmpdir", dump_dir_, L"--crash", kind};
    launch.arguments.insert(launch.arguments.end(), extra.begin(), extra.end());
    launch.dump_dir = dump_dir_;
    return launch;
  }

  // How often the bug reporter ran during the runs of this test.
  size_t ReporterRuns() const {
    size_t runs = 0;
    const std::wstring suffix = kRunsSuffix;
    for (const std::wstring& name : ListFiles(scratch_.path())) {
      if (name.size() <= suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      runs += ReadWholeFile(scratch_.Child(name)).value_or("").size();
    }
    return runs;
  }

  // What the bug reporter must receive for the dump named `dump_name`.
  std::wstring ExpectedRecord(const std::wstring& dump_name) const {
    return L"\"" + reporter_ + L"\"  pid=" + kHostPidText + L" version=" + kHostVid +
           L" \"dmpfile=" + dump_dir_ + L"\\" + dump_name + L"\" " + kHostPara + L" ";
  }

  // The dump is named PID_VID_<set-up time>.dmp, the time lying between
  // the two given.
  void ExpectDumpName(const std::wstring& name, const std::wstring& not_before,
                      const std::wstring& not_after) const {
    ExpectHostDumpName(name, kHostPidText, not_before, not_after);
  }

  // The module's own stream: written by a thread other than the requester,
  // which is the crashing thread; both are threads of the dump.
  static void ExpectHandlerInfo(const DumpContents& dump, uint32_t crash_thread) {
    ASSERT_TRUE(dump.handler_info_bytes);
    EXPECT_EQ(sizeof(HandlerInfoStream), dump.handler_info_bytes->size());
    ASSERT_TRUE(dump.handler_info);
    EXPECT_EQ(kWriterThreadValid | kRequesterThreadValid, dump.handler_info->valid_flags);
    EXPECT_EQ(crash_thread, dump.handler_info->requester_thread_id);
    EXPECT_NE(crash_thread, dump.handler_info->writer_thread_id);
    EXPECT_TRUE(dump.HasThread(dump.handler_info->writer_thread_id));
    EXPECT_TRUE(dump.HasThread(crash_thread));
  }

  std::wstring DumpPath(const std::wstring& name) const { return dump_dir_ + L"\\" + name; }

  TempDir scratch_;
  std::wstring dump_dir_;
  std::wstring reporter_;
};

}  // namespace test
}  // namespace crash
