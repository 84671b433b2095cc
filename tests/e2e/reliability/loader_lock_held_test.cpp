// A crash while another thread of the host holds the loader lock for longer
// than any crash may wait (it sits in a DllMain that waits). The system's
// dump writer needs that lock, so no dump can be written while it is held;
// the crash must still end the process, with a whole dump or with none.
#include "stress_fixture.h"

namespace crash {
namespace test {
namespace {

// Well below the time the DLL holds the lock.
constexpr DWORD kLoaderLockHostTimeoutMs = 45000;

TEST_F(StressTest, CrashWhileTheLoaderLockIsHeldEndsTheProcess) {
  const wchar_t* const blocks[] = {L"process", L"thread"};
  const std::wstring base_dir = dump_dir_;
  for (const wchar_t* block : blocks) {
    SCOPED_TRACE(Narrow(block));
    dump_dir_ = base_dir + L"_" + block;
    size_t runs_before = ReporterRuns();
    CrashHostLaunch launch =
        Launch(kCrashHost, L"loader-lock",
               {L"--loader-dll", BinDir() + L"\\" + kLoaderLockDll, L"--loader-block", block});
    launch.timeout_ms = kLoaderLockHostTimeoutMs;
    CrashHostRun run = RunCrashHost(scratch_, launch);

    ASSERT_EQ("1", run.Reported(crash_host::kLoaderBlocked));
    ASSERT_TRUE(run.process.finished) << "the crash waited for the loader lock";
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    // Either the dump came whole, with its reporter, or nothing was left.
    if (run.dump_files.empty()) {
      EXPECT_EQ(runs_before, ReporterRuns());
      continue;
    }
    ASSERT_EQ(1u, run.dump_files.size());
    std::optional<DumpContents> dump = ReadDump(dump_dir_ + L"\\" + run.dump_files[0]);
    ASSERT_TRUE(dump && dump->exception) << "a cut dump was left";
    EXPECT_EQ(run.ReportedNumber(crash_host::kCrashThread), dump->exception->thread_id);
    EXPECT_EQ(runs_before + 1, ReporterRuns());
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
