// What every test of a crashing host shares, whichever road dumps it: a
// scratch directory, a dump directory two missing levels below it, the
// recording bug reporter copied to a path with a space, and the five values
// the host is given.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "crash_host_run.h"
#include "dump_name_check.h"
#include "host_values.h"
#include "test_dump.h"
#include "test_files.h"

namespace crash {
namespace test {

class CrashHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    const std::wstring reporter_dir = scratch_.Child(L"bug reporter");
    ASSERT_TRUE(CreateDirectoryW(reporter_dir.c_str(), nullptr));
    reporter_ = reporter_dir + L"\\" + kRecordingReporter;
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\" + kRecordingReporter).c_str(), reporter_.c_str(), TRUE))
        << "error " << GetLastError();
  }

  // A run of `exe` with the fixture's five values (its PID replaced by
  // `pid`, when given), `--crash kind` and `extra`; later options override
  // earlier ones.
  CrashHostLaunch Launch(const wchar_t* exe, const wchar_t* kind,
                         std::vector<std::wstring> extra = {},
                         const std::wstring& pid = kHostPidText) const {
    CrashHostLaunch launch;
    launch.exe = exe;
    launch.arguments = {L"--pid",  pid,       L"--vid",    kHostVid,  L"--cmd",   reporter_,
                        L"--para", kHostPara, L"--dmpdir", dump_dir_, L"--crash", kind};
    launch.arguments.insert(launch.arguments.end(), extra.begin(), extra.end());
    launch.dump_dir = dump_dir_;
    return launch;
  }

  // What the bug reporter must receive for the dump named `dump_name`, on
  // either road.
  std::wstring ExpectedRecord(const std::wstring& dump_name,
                              const std::wstring& pid = kHostPidText) const {
    return L"\"" + reporter_ + L"\"  pid=" + pid + L" version=" + kHostVid + L" \"dmpfile=" +
           dump_dir_ + L"\\" + dump_name + L"\" " + kHostPara + L" ";
  }

  // PID_VID_<time of the dump>.dmp, the time lying between the two given.
  void ExpectDumpName(const std::wstring& name, const std::wstring& not_before,
                      const std::wstring& not_after, const std::wstring& pid = kHostPidText) const {
    ExpectHostDumpName(name, pid, not_before, not_after);
  }

  std::wstring DumpPath(const std::wstring& name) const { return dump_dir_ + L"\\" + name; }

  TempDir scratch_;
  std::wstring dump_dir_ = scratch_.Child(L"dumps\\nested");
  std::wstring reporter_;
};

}  // namespace test
}  // namespace crash
