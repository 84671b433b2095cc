// The crash server gone or stuck at each step of a host's life: before the
// host registers, while it registers, and while it writes the host's dump.
// The host never waits beyond its bounds and never loses the dump: it works
// in-process when no registration came about, and writes its own dump when
// its server dies or sticks while dumping.
#include <future>

#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

// Threads that make the host's dump take long enough to be interrupted.
constexpr wchar_t kIdleThreads[] = L"200";
constexpr DWORD kDumpFileWaitMs = 20000;
// The registration's worst case: two busy waits and two bounded steps.
constexpr DWORD kRegistrationBoundMs =
    kPipeBusyWaitMs + 2 * kRegistrationStepTimeoutMs;
// Far above what an in-process dump takes, which follows the registration.
constexpr DWORD kInProcessDumpMs = 5000;
// The host's wait for a stuck server's dump, then its own dump.
constexpr DWORD kServerDumpBoundMs = kServerDumpTimeoutMs + kInProcessDumpMs;

class ServerDeath : public HostsAndServer {
 protected:
  // The host wrote its own dump, in the mode it was set up in, and started
  // its own reporter; the server wrote none.
  void ExpectOwnDump(const CrashHostRun& run, const char* mode) {
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    EXPECT_EQ(mode, run.Reported(crash_host::kMode));
    // A server killed with its file open leaves it under its temporary name.
    std::vector<std::wstring> dumps;
    for (const std::wstring& name : run.dump_files) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dmp") == 0) dumps.push_back(name);
    }
    ASSERT_EQ(1u, dumps.size());
    std::optional<DumpContents> dump = ReadDump(DumpPath(dumps[0]));
    ASSERT_TRUE(dump);
    ExpectHandlerInfo(*dump, run.ReportedNumber(crash_host::kCrashThread), WrittenBy::kModule);
    ASSERT_TRUE(run.record);
    EXPECT_EQ(Narrow(ExpectedRecord(dumps[0])), Narrow(*run.record));
    EXPECT_TRUE(Records().empty()) << "the server started a reporter";
    EXPECT_EQ(0u, server_.CountLogLines(WrittenLine(run.process.process_id)))
        << "the server finished the dump too";
  }

  void ExpectInProcessDump(const TimedHostRun& timed) {
    ExpectOwnDump(timed.run, crash_host::kModeInProcess);
    EXPECT_LT(timed.ms, kRegistrationBoundMs + kInProcessDumpMs);
  }

  // Starts a registered host with a big process to dump, waits until the
  // server has begun its dump file, then does `to_server` to the server.
  // The host's run, timed from that moment.
  template <typename Action>
  TimedHostRun InterruptDump(Action to_server) {
    WaitingHosts hosts(scratch_);
    EXPECT_TRUE(hosts.ok());
    hosts.Start(Launch(kLinkedCrashHost, L"av-worker", {L"--idle-threads", kIdleThreads}));
    EXPECT_TRUE(server_.WaitForLogLines("registered process ", 1));
    hosts.Release();
    DWORD began = GetTickCount();
    bool seen = false;
    while (!seen && GetTickCount() - began < kDumpFileWaitMs) {
      seen = !ListFiles(dump_dir_).empty();
      if (!seen) Sleep(1);
    }
    EXPECT_TRUE(seen) << "the server never began the dump";
    const DWORD acted = GetTickCount();
    to_server();
    std::vector<TimedHostRun> runs = hosts.Finish();
    EXPECT_EQ(1u, runs.size());
    if (runs.empty()) return {};
    TimedHostRun timed = runs[0];
    timed.ms -= acted - began;  // Finish timed it from the release
    return timed;
  }

};

TEST_F(ServerDeath, KilledBeforeTheHostRegistersLeavesItInProcess) {
  ASSERT_TRUE(server_.Start());
  server_.Kill();
  ASSERT_TRUE(PipeNameIsFree());
  const TimedHostRun timed = RunTimedHost(scratch_, Launch(kLinkedCrashHost, L"av-worker"));
  std::printf("server killed before the host started: host start to end %lu ms\n", timed.ms);
  ExpectInProcessDump(timed);
}

TEST_F(ServerDeath, StuckBeforeTheHostRegistersLeavesItInProcessWithinTheStepBound) {
  ASSERT_TRUE(server_.Start());
  ASSERT_GT(SuspendAllThreads(server_.process_id()), 0);
  const TimedHostRun timed = RunTimedHost(scratch_, Launch(kLinkedCrashHost, L"av-worker"));
  std::printf("server stuck before the host started: host start to end %lu ms\n", timed.ms);
  ExpectInProcessDump(timed);
}

TEST_F(ServerDeath, KilledDuringTheDumpHasTheHostWriteItsOwnAtOnce) {
  ASSERT_TRUE(server_.Start());
  const TimedHostRun timed = InterruptDump([this] { server_.Kill(); });
  std::printf("server killed during the dump: kill to end of the host %lu ms\n", timed.ms);
  ExpectOwnDump(timed.run, crash_host::kModeOutOfProcess);
  EXPECT_LT(timed.ms, kHostLearnsOfFailureMs + kInProcessDumpMs)
      << "the host waited for the server's time-out";
}

TEST_F(ServerDeath, StuckDuringTheDumpHasTheHostWriteItsOwnWithinItsBound) {
  ASSERT_TRUE(server_.Start());
  const TimedHostRun timed = InterruptDump(
      [this] { EXPECT_GT(SuspendAllThreads(server_.process_id()), 0); });
  std::printf("server stuck during the dump: stop to end of the host %lu ms\n", timed.ms);
  ExpectOwnDump(timed.run, crash_host::kModeOutOfProcess);
  EXPECT_LT(timed.ms, kServerDumpBoundMs);
}

}  // namespace
}  // namespace test
}  // namespace crash
