// A file already at the handler's fixed dump path: the module never writes
// over it, so the crash goes on without a dump and without a reporter.
#include "inprocess_fixture.h"

namespace crash {
namespace test {
namespace {

struct PriorFilterCase {
  const wchar_t* filter;
  bool host_filter_called;
};

TEST_F(InProcessTest, ExistingDumpFileIsLeftAloneAndTheCrashGoesOnWithoutADump) {
  const PriorFilterCase cases[] = {
      {L"none", false},  // the C runtime's own filter is the prior one
      {L"search", true},
      {L"execute", true},
  };
  const std::wstring base_dir = dump_dir_;
  for (const PriorFilterCase& c : cases) {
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
    if (c.host_filter_called) {
      EXPECT_EQ(std::vector<std::string>{"0xC0000005"}, run.report[crash_host::kPriorFilterCode]);
    } else {
      EXPECT_EQ(0u, run.report.count(crash_host::kPriorFilterCode));
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
