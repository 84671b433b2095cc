// The host's own C runtimes, abort() and uncaught C++ exceptions, dumped by
// the real crash server: the module asks it once, however one report leads
// into another or two threads abort at once, since the server names every
// dump anew.
#include "host_runtime_cases.h"
#include "server_fixture.h"

namespace crash {
namespace test {
namespace {

class HostRuntimeIsDumpedByTheServer : public HostsAndServer,
                                       public ::testing::WithParamInterface<HostRuntimeCase> {};

TEST_P(HostRuntimeIsDumpedByTheServer, OnceAndTheHostEndsAsItDoesWithoutTheModule) {
  const HostRuntimeCase& c = GetParam();
  ASSERT_TRUE(server_.Start());
  const CrashHostLaunch launch = Launch(kCrashHost, c.kind, c.arguments);
  const CrashHostRun bare = RunCrashHost(scratch_, WithoutTheModule(launch));
  const CrashHostRun run = RunCrashHost(scratch_, launch);

  const std::optional<DumpContents> dump = ExpectHostRuntimeOutcome(c, bare, run, dump_dir_);
  EXPECT_EQ(1u, server_.CountLogLines(RegisteredLine(run.process.process_id)));
  EXPECT_FALSE(run.record) << "the server starts the reporter, not the module";
  const std::string dump_line = "dump of process " + std::to_string(run.process.process_id) + " ";
  if (c.dump_code == kNoDump) {
    EXPECT_EQ(0u, server_.CountLogLines(dump_line));
    EXPECT_TRUE(Records().empty());
    return;
  }
  EXPECT_TRUE(server_.WaitForLogLines(dump_line, 1));
  EXPECT_EQ(1u, server_.CountLogLines(dump_line)) << "the module asked the server once";
  ASSERT_TRUE(dump);
  ExpectHandlerInfo(*dump, static_cast<uint32_t>(run.ReportedNumber(crash_host::kCrashThread)),
                    WrittenBy::kServer);
  const std::vector<std::wstring> records = WaitForRecords(1);
  ASSERT_EQ(1u, records.size()) << "bug reporter runs";
  EXPECT_EQ(Narrow(ExpectedRecord(run.dump_files[0])), Narrow(records[0]));
}

INSTANTIATE_TEST_SUITE_P(Server, HostRuntimeIsDumpedByTheServer,
                         ::testing::ValuesIn(HostRuntimeCases()), HostRuntimeCaseName);

class AbortsTogetherWithTheServer : public HostsAndServer,
                                    public ::testing::WithParamInterface<TogetherCase> {};

TEST_P(AbortsTogetherWithTheServer, EveryRunLeavesOneDumpAndOneReporterRun) {
  ASSERT_TRUE(server_.Start());
  const std::wstring base_dir = dump_dir_;
  for (int i = 0; i < kTogetherRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1) + " of " + std::to_string(kTogetherRuns));
    dump_dir_ = base_dir + std::to_wstring(i);
    const CrashHostRun run =
        RunCrashHost(scratch_, Launch(kCrashHost, GetParam().kind, TwoThreadsLetGoAtOnce()));
    ExpectOneAbortDump(run, dump_dir_, WrittenBy::kServer);
    const std::string dump_line = "dump of process " + std::to_string(run.process.process_id) + " ";
    EXPECT_TRUE(server_.WaitForLogLines(dump_line, 1));
    EXPECT_EQ(1u, server_.CountLogLines(dump_line)) << "the module asked the server once";
    const std::vector<std::wstring> records = WaitForRecords(static_cast<size_t>(i) + 1);
    EXPECT_EQ(static_cast<size_t>(i) + 1, records.size()) << "one reporter run for each dump";
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Server, AbortsTogetherWithTheServer, ::testing::ValuesIn(kTogetherCases),
                         TogetherCaseName);

}  // namespace
}  // namespace test
}  // namespace crash
