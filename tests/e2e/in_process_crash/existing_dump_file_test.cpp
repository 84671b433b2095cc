// A file already at the handler's fixed dump path: the module never writes
// over it, so the crash goes on without a dump and without a reporter.
#include "inprocess_fixture.h"
#include "prior_filter_cases.h"

namespace crash {
namespace test {
namespace {

TEST_F(InProcessTest, ExistingDumpFileIsLeftAloneAndTheCrashGoesOnWithoutADump) {
  const std::wstring base_dir = dump_dir_;
  for (const PriorFilterCase& c : kPriorFilterCases) {
    SCOPED_TRACE(Narrow(c.filter));
    dump_dir_ = base_dir + L"_" + c.filter;
    CrashHostRun run = RunCrashHost(
        scratch_, Launch(kLinkedCrashHost, L"precreate-dump-file", {L"--prior-filter", c.filter}));

    ASSERT_TRUE(run.process.finished);
    // Under Wine every verdict of the prior filter, and 0 without one,
    // ends the process with the exception's code.
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    ASSERT_FALSE(run.Reported(crash_host::kDumpPath).empty());
    ASSERT_EQ(1u, run.dump_files.size());
    EXPECT_EQ(Narrow(DumpPath(run.dump_files[0])), run.Reported(crash_host::kDumpPath));
    EXPECT_EQ(std::string(crash_host::kPrecreatedBytes),
              ReadWholeFile(DumpPath(run.dump_files[0])).value_or("(unreadable)"));
    EXPECT_FALSE(run.record);
    ExpectPriorFilterDecided(run, c);
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
