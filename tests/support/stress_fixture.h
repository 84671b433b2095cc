// What the reliability tests share: a scratch directory, a dump directory
// below it, the counting bug reporter copied to a path with a space, runs
// of stress_host with the usual values, and the checks that a run left
// exactly one sound dump and one reporter run, or none of either.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crash_host_run.h"
#include "host_values.h"
#include "stress_host_protocol.h"
#include "test_dump.h"
#include "test_files.h"

namespace crash {
namespace test {

constexpr wchar_t kStressHost[] = L"stress_host.exe";
constexpr wchar_t kLinkedStressHost[] = L"stress_host_linked.exe";
constexpr wchar_t kCountingReporter[] = L"counting_reporter.exe";
constexpr wchar_t kLoaderLockDll[] = L"loader_lock_dll.dll";
constexpr int kStressPid = 4711;
constexpr wchar_t kStressPidText[] = L"4711";
constexpr wchar_t kStressVid[] = L"3.1-stress";
constexpr wchar_t kStressPara[] = L"mode=stress \"two words\"";
constexpr DWORD kStackOverflow = 0xC00000FD;

// A count from the environment, for the runs that repeat: a modest default
// keeps the suite fast, a larger value searches longer.
inline int CountFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

inline std::vector<uint32_t> ReportedThreads(const CrashHostRun& run, const char* key) {
  std::vector<uint32_t> ids;
  auto found = run.report.find(key);
  if (found == run.report.end()) return ids;
  for (const std::string& value : found->second) {
    ids.push_back(static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)));
  }
  return ids;
}

class StressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dump_dir_ = scratch_.Child(L"dumps");
    std::wstring reporter_dir = scratch_.Child(L"bug reporter");
    ASSERT_TRUE(CreateDirectoryW(reporter_dir.c_str(), nullptr));
    reporter_ = reporter_dir + L"\\" + kCountingReporter;
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\" + kCountingReporter).c_str(), reporter_.c_str(), TRUE))
        << "error " << GetLastError();
  }

  // A run of `exe` with the fixture's values, `--scenario` and `extra`;
  // later options override earlier ones.
  CrashHostLaunch Launch(const wchar_t* exe, const wchar_t* scenario,
                         std::vector<std::wstring> extra = {}) const {
    CrashHostLaunch launch;
    launch.exe = exe;
    launch.arguments = {L"--pid",    kStressPidText, L"--vid",      kStressVid,
                        L"--cmd",    reporter_,      L"--para",     kStressPara,
                        L"--dmpdir", dump_dir_,      L"--scenario", scenario};
    launch.arguments.insert(launch.arguments.end(), extra.begin(), extra.end());
    launch.dump_dir = dump_dir_;
    return launch;
  }

  // How often the counting reporter ran during the runs of this test.
  size_t ReporterRuns() const {
    size_t runs = 0;
    for (const std::wstring& name : ListFiles(scratch_.path())) {
      const std::wstring suffix = stress_host::kRunsSuffix;
      if (name.size() <= suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      runs += ReadWholeFile(scratch_.Child(name)).value_or("").size();
    }
    return runs;
  }

  // What the reporter must receive for the dump at `dump_path`.
  std::wstring ExpectedRecord(const std::wstring& dump_path) const {
    return L"\"" + reporter_ + L"\"  pid=" + kStressPidText + L" version=" + kStressVid +
           L" \"dmpfile=" + dump_path + L"\" " + kStressPara + L" ";
  }

  // One readable dump in the dump directory whose exception is `code` on one
  // of `crash_threads`, and one reporter run that was given its path.
  void ExpectOneSoundDump(const CrashHostRun& run, DWORD code,
                          const std::vector<uint32_t>& crash_threads) const {
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(code, run.process.exit_code);
    ASSERT_EQ(1u, run.dump_files.size()) << "dump directory " << Narrow(dump_dir_);
    const std::wstring path = dump_dir_ + L"\\" + run.dump_files[0];
    std::optional<DumpContents> dump = ReadDump(path);
    ASSERT_TRUE(dump) << "the dump is not readable";
    ASSERT_TRUE(dump->exception);
    EXPECT_EQ(code, dump->exception->code);
    EXPECT_NE(crash_threads.end(),
              std::find(crash_threads.begin(), crash_threads.end(), dump->exception->thread_id))
        << "the dump names thread " << dump->exception->thread_id;
    ASSERT_TRUE(dump->handler_info);
    EXPECT_EQ(dump->exception->thread_id, dump->handler_info->requester_thread_id);
    EXPECT_EQ(1u, ReporterRuns());
    ASSERT_TRUE(run.record) << "the bug reporter recorded nothing";
    EXPECT_EQ(ExpectedRecord(path), *run.record);
  }

  // The process ended by itself, and neither a dump file nor a reporter run
  // was left anywhere under the scratch directory's dump directory.
  void ExpectNoDump(const CrashHostRun& run, DWORD code) const {
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(code, run.process.exit_code);
    EXPECT_TRUE(run.dump_files.empty()) << Narrow(run.dump_files[0]);
    EXPECT_EQ(0u, ReporterRuns());
    EXPECT_FALSE(run.record);
  }

  TempDir scratch_;
  std::wstring dump_dir_;
  std::wstring reporter_;
};

}  // namespace test
}  // namespace crash
