// What the tests that break the module share beyond the in-process
// fixture: a dump directory one missing level below the scratch directory,
// the loader-lock DLL, counts from the environment, and the checks that a
// run left exactly one sound dump and one reporter run, or none of either.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "inprocess_fixture.h"

namespace crash {
namespace test {

constexpr wchar_t kLoaderLockDll[] = L"loader_lock_dll.dll";

// A count from the environment, for the runs that repeat: a modest default
// keeps the suite fast, a larger value searches longer.
inline int CountFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

class StressTest : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    dump_dir_ = scratch_.Child(L"dumps");
  }

  // One readable dump in the dump directory whose exception is `code` on one
  // of `crash_threads`, and one reporter run that was given its path.
  void ExpectOneSoundDump(const CrashHostRun& run, DWORD code,
                          const std::vector<uint32_t>& crash_threads) const {
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(code, run.process.exit_code);
    ASSERT_EQ(1u, run.dump_files.size()) << "dump directory " << Narrow(dump_dir_);
    std::optional<DumpContents> dump = ReadDump(DumpPath(run.dump_files[0]));
    ASSERT_TRUE(dump) << "the dump is not readable";
    ASSERT_TRUE(dump->exception);
    EXPECT_EQ(code, dump->exception->code);
    EXPECT_NE(crash_threads.end(),
              std::find(crash_threads.begin(), crash_threads.end(), dump->exception->thread_id))
        << "the dump names thread " << dump->exception->thread_id;
    ExpectHandlerInfo(*dump, dump->exception->thread_id, WrittenBy::kModule);
    EXPECT_EQ(1u, ReporterRuns());
    ASSERT_TRUE(run.record) << "the bug reporter recorded nothing";
    EXPECT_EQ(ExpectedRecord(run.dump_files[0]), *run.record);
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
};

}  // namespace test
}  // namespace crash
