// Fifty hosts registering with one server at one moment, twenty of which
// then crash together: every registration is answered, every crash gets
// its dump and its bug reporter.
#include <set>

#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr size_t kHosts = 50;
constexpr size_t kCrashingHosts = 20;
constexpr int kFirstCrashingPid = 7000;

class ServerCrowd : public HostsAndServer {};

TEST_F(ServerCrowd, FiftyHostsRegisterAtOnceAndTwentyCrashTogether) {
  // Twenty dumps land in one DMPDIR: more than the server keeps by default.
  ASSERT_TRUE(server_.Start(L"--max-dumps 100"));
  WaitingHosts hosts(scratch_);
  ASSERT_TRUE(hosts.ok());
  std::set<std::wstring> crashing_pids;
  for (size_t i = 0; i < kHosts; ++i) {
    if (i % (kHosts / kCrashingHosts) == 0 && crashing_pids.size() < kCrashingHosts) {
      const std::wstring pid = std::to_wstring(kFirstCrashingPid + i);
      crashing_pids.insert(pid);
      hosts.Start(Launch(kLinkedCrashHost, L"av-main", {}, pid));
    } else {
      hosts.Start(Launch(kLinkedCrashHost, L"none"));
    }
  }
  ASSERT_EQ(kCrashingHosts, crashing_pids.size());
  // Every host has its answer before any is let go.
  EXPECT_TRUE(server_.WaitForLogLines("registered process ", kHosts))
      << server_.CountLogLines("registered process ") << " of " << kHosts << " registered";
  const std::vector<TimedHostRun> runs = hosts.Finish();
  ASSERT_EQ(kHosts, runs.size());

  size_t out_of_process = 0;
  size_t crashed = 0;
  DWORD slowest_ms = 0;
  for (const TimedHostRun& timed : runs) {
    const CrashHostRun& run = timed.run;
    ASSERT_TRUE(run.process.finished);
    if (run.Reported(crash_host::kMode) == crash_host::kModeOutOfProcess) ++out_of_process;
    EXPECT_FALSE(run.record) << "a host made a dump of its own";
    if (run.process.exit_code == kAccessViolation) {
      ++crashed;
      slowest_ms = std::max(slowest_ms, timed.ms);
    } else {
      EXPECT_EQ(crash_host::kExitFinished, run.process.exit_code);
    }
  }
  std::printf("%zu hosts registered at once, %zu crashed together: the last crash ended %lu ms "
              "after the release\n",
              out_of_process, crashed, slowest_ms);
  EXPECT_EQ(kHosts, out_of_process) << "registrations not answered";
  EXPECT_EQ(kCrashingHosts, crashed);
  EXPECT_LT(slowest_ms, kServerDumpTimeoutMs) << "some host's wait ran out";

  const std::vector<std::wstring> dumps = ListFiles(dump_dir_);
  EXPECT_EQ(kCrashingHosts, dumps.size());
  std::set<std::wstring> dumped_pids;
  for (const std::wstring& name : dumps) {
    SCOPED_TRACE(Narrow(name));
    std::optional<DumpContents> dump = ReadDump(DumpPath(name));
    ASSERT_TRUE(dump);
    ASSERT_TRUE(dump->exception);
    EXPECT_EQ(kAccessViolation, dump->exception->code);
    dumped_pids.insert(name.substr(0, name.find(L'_')));
  }
  EXPECT_EQ(crashing_pids, dumped_pids) << "every crash in a dump of its own";
  EXPECT_EQ(kCrashingHosts, WaitForRecords(kCrashingHosts).size()) << "bug reporter runs";
}

}  // namespace
}  // namespace test
}  // namespace crash
