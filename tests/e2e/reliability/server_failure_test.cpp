// A crash that the server cannot dump: the host learns so at once instead of
// waiting out its bound. A server that is gone leaves the dump to the host,
// which writes its own; a dump that cannot be written anywhere lets the
// crash go on as without one: the filter the module replaced decides.
#include "prior_filter_cases.h"
#include "server_fixture.h"
#include "server_logic.h"

namespace crash {
namespace test {
namespace {

// Far above what the host's own dump takes once it knows the server is gone.
constexpr DWORD kOwnDumpMs = 5000;

class ServerFailure : public HostsAndServer {
 protected:
  void ExpectTheHostsOwnDump(const TimedHostRun& timed) {
    const CrashHostRun& run = timed.run;
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    EXPECT_LT(timed.ms, kHostLearnsOfFailureMs + kOwnDumpMs)
        << "the host waited for the server's time-out";
    EXPECT_EQ(crash_host::kModeOutOfProcess, run.Reported(crash_host::kMode));
    // A dump was made, so the filter the module replaced is not asked.
    EXPECT_EQ(0u, run.report.count(crash_host::kPriorFilterCode));
    ASSERT_EQ(1u, run.dump_files.size());
    const std::optional<DumpContents> dump = ReadDump(DumpPath(run.dump_files[0]));
    ASSERT_TRUE(dump);
    ExpectHandlerInfo(*dump, run.ReportedNumber(crash_host::kCrashThread), WrittenBy::kModule);
    ASSERT_TRUE(run.record) << "the host started no reporter for its own dump";
    EXPECT_EQ(Narrow(ExpectedRecord(run.dump_files[0])), Narrow(*run.record));
    EXPECT_TRUE(Records().empty()) << "the server started a reporter";
  }

  void ExpectCrashWentOnWithoutADump(const TimedHostRun& timed, const PriorFilterCase& c) {
    const CrashHostRun& run = timed.run;
    ASSERT_TRUE(run.process.finished);
    // Under Wine every verdict of the prior filter ends the process with
    // the exception's code.
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    EXPECT_LT(timed.ms, kHostLearnsOfFailureMs) << "the host waited for the server's time-out";
    EXPECT_EQ(crash_host::kModeOutOfProcess, run.Reported(crash_host::kMode));
    ExpectPriorFilterDecided(run, c);
    EXPECT_FALSE(DirectoryExists(dump_dir_));
    EXPECT_FALSE(run.record) << "the host made a dump of its own";
    EXPECT_TRUE(Records().empty()) << "a bug reporter ran without a dump";
  }
};

TEST_F(ServerFailure, AServerKilledBeforeTheCrashLeavesTheDumpToTheHostAtOnce) {
  size_t registrations = 0;
  for (const PriorFilterCase& c : kPriorFilterCases) {
    SCOPED_TRACE(Narrow(c.filter));
    // A folder of each run's own, so that each run's one dump is seen alone.
    dump_dir_ = scratch_.Child(std::wstring(L"dumps of ") + c.filter);
    ASSERT_TRUE(server_.Start());
    WaitingHosts hosts(scratch_);
    ASSERT_TRUE(hosts.ok());
    hosts.Start(Launch(kLinkedCrashHost, L"av-worker", {L"--prior-filter", c.filter}));
    ASSERT_TRUE(server_.WaitForLogLines("registered process ", ++registrations));
    server_.Kill();

    const std::vector<TimedHostRun> runs = hosts.Finish();
    ASSERT_EQ(1u, runs.size());
    std::printf("prior filter %s: crash to end of a host whose server was killed: %lu ms\n",
                Narrow(c.filter).c_str(), runs[0].ms);
    ExpectTheHostsOwnDump(runs[0]);
  }
}

TEST_F(ServerFailure, ADumpTheServerCannotWriteLetsTheHostGoOnAtOnce) {
  // A file where a directory of the dump path must go.
  const std::wstring blocker = scratch_.Child(L"blocker");
  ASSERT_TRUE(WriteWholeFile(blocker, "not a directory"));
  dump_dir_ = blocker + L"\\dumps";
  for (const PriorFilterCase& c : kPriorFilterCases) {
    SCOPED_TRACE(Narrow(c.filter));
    ASSERT_TRUE(server_.Start(L"--once"));
    const TimedHostRun timed = RunTimedHost(
        scratch_, Launch(kLinkedCrashHost, L"av-worker", {L"--prior-filter", c.filter}));
    std::printf("prior filter %s: start to end of a host whose dump failed: %lu ms\n",
                Narrow(c.filter).c_str(), timed.ms);
    ExpectCrashWentOnWithoutADump(timed, c);
    EXPECT_EQ(static_cast<DWORD>(server::kExitDumpFailed), server_.WaitForExit(kServerStartMs));
    EXPECT_EQ(1u, server_.CountLogLines("dump of process " +
                                        std::to_string(timed.run.process.process_id) + " failed"));
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
