// A crash while another thread of the host holds the loader lock for a
// moment (it sits in a DllMain that waits): the system's dump writer needs
// that lock, so the dump waits for it and then comes whole.
#include "stress_fixture.h"

namespace crash {
namespace test {
namespace {

TEST_F(StressTest, CrashWhileTheLoaderLockIsHeldBrieflyIsDumpedOnceItIsFree) {
  const wchar_t* const blocks[] = {L"process", L"thread"};
  const std::wstring base_dir = dump_dir_;
  for (const wchar_t* block : blocks) {
    SCOPED_TRACE(Narrow(block));
    dump_dir_ = base_dir + L"_" + block;
    size_t runs_before = ReporterRuns();
    CrashHostRun run =
        RunCrashHost(scratch_, Launch(kCrashHost, L"loader-lock",
                                      {L"--loader-dll", BinDir() + L"\\" + kLoaderLockDll,
                                       L"--loader-block", block, L"--loader-hold-ms", L"1000"}));

    ASSERT_EQ("1", run.Reported(crash_host::kLoaderBlocked));
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    ASSERT_EQ(1u, run.dump_files.size());
    std::optional<DumpContents> dump = ReadDump(dump_dir_ + L"\\" + run.dump_files[0]);
    ASSERT_TRUE(dump && dump->exception);
    EXPECT_EQ(run.ReportedNumber(crash_host::kCrashThread), dump->exception->thread_id);
    EXPECT_TRUE(dump->HasModule(kLoaderLockDll));
    EXPECT_EQ(runs_before + 1, ReporterRuns());
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
