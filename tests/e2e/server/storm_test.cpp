// Crash storms: many registered hosts crash at one moment. The server
// writes a few dumps at a time, so beyond what fits in a host's wait it
// cannot serve them all (here it is made slow at the start, as a loaded
// machine makes it): every host it takes gets a whole dump from it, every
// other one is told so at once and writes its own, and none waits beyond
// its bound. A server killed in the middle of a storm leaves no
// unfinished file behind, and its hosts write their own dumps.
#include <map>

#include "dump/dump_check.h"
#include "server_logic.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr size_t kStormHosts = 40;
constexpr size_t kKilledStormHosts = 20;
constexpr int kFirstStormPid = 8000;
// Idle threads make every dump bigger and slower.
constexpr wchar_t kIdleThreads[] = L"2";
// The server's writer processes are held this long when the storm breaks,
// well within the bound after which the server counts one as stuck: its
// first dumps are that slow, so at their pace most of the forty can no
// longer be dumped within their wait. The server has to turn them away,
// however many cores the machine has.
constexpr DWORD kWritersHeldMs = 5000;
// A host ends within its wait for the server and then its own dump, which
// has no bound of its own: forty of them at once on a loaded machine have
// taken 20 s. Beyond this a host hangs.
constexpr DWORD kHostBoundMs = kServerDumpTimeoutMs + 45000;

bool IsWholeDumpFile(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  return file && CheckDumpFile(file.Get()) == DumpFault::kNone;
}

bool EndsWithText(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class ServerStorm : public HostsAndServer {
 protected:
  // Starts `count` registered hosts that crash together once released; the
  // PID value of each is kFirstStormPid + its index.
  void StartStorm(WaitingHosts& hosts, size_t count, std::vector<std::wstring> extra = {}) {
    extra.push_back(L"--idle-threads");
    extra.push_back(kIdleThreads);
    for (size_t i = 0; i < count; ++i) {
      hosts.Start(
          Launch(kLinkedCrashHost, L"av-main", extra, std::to_wstring(kFirstStormPid + i)));
    }
    ASSERT_TRUE(server_.WaitForLogLines("registered process ", count))
        << server_.CountLogLines("registered process ") << " of " << count << " registered";
  }

  // The files of the dump directory: none unfinished, every dump whole.
  std::vector<std::wstring> ExpectOnlyWholeDumps() {
    std::vector<std::wstring> dumps;
    for (const std::wstring& name : ListFiles(dump_dir_)) {
      EXPECT_FALSE(EndsWithText(name, L".tmp")) << "left unfinished: " << Narrow(name);
      if (!EndsWithText(name, L".dmp")) continue;
      EXPECT_TRUE(IsWholeDumpFile(DumpPath(name))) << "not whole: " << Narrow(name);
      dumps.push_back(name);
    }
    return dumps;
  }
};

TEST_F(ServerStorm, FortyHostsCrashingAtOnceGetAWholeDumpEachFromTheServerOrTheirOwn) {
  ASSERT_TRUE(server_.Start(L"--max-dumps 100"));
  const std::vector<DWORD> writers = WriterProcesses(server_.process_id());
  ASSERT_EQ(static_cast<size_t>(server::kWriters), writers.size());
  WaitingHosts hosts(scratch_);
  ASSERT_TRUE(hosts.ok());
  StartStorm(hosts, kStormHosts);
  for (DWORD id : writers) ASSERT_GT(SuspendAllThreads(id), 0) << "writer process " << id;
  hosts.Release();
  Sleep(kWritersHeldMs);
  for (DWORD id : writers) EXPECT_GT(ResumeAllThreads(id), 0) << "writer process " << id;
  const std::vector<TimedHostRun> runs = hosts.Finish();
  ASSERT_EQ(kStormHosts, runs.size());

  // What the server said of each host: its dump written, or not written.
  std::map<std::wstring, DWORD> written_pids;  // PID value -> process id
  size_t turned_away = 0;
  size_t too_late = 0;
  DWORD slowest_ms = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const CrashHostRun& run = runs[i].run;
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    EXPECT_EQ(crash_host::kModeOutOfProcess, run.Reported(crash_host::kMode));
    EXPECT_LT(runs[i].ms, kHostBoundMs) << "a host waited beyond its bound";
    slowest_ms = std::max(slowest_ms, runs[i].ms);
    ASSERT_TRUE(WaitForSessionEnd(server_, run.process.process_id));
    const std::string id = std::to_string(run.process.process_id);
    const size_t written = server_.CountLogLines("dump of process " + id + " written: ");
    const size_t not_written = server_.CountLogLines("dump of process " + id + " not written: ");
    // Begun in time, but its writer was still at it when the host's wait
    // ran out: the writer was ended, and the host wrote its own.
    const size_t ended_late =
        server_.CountLogLines("dump of process " + id + " failed: the host stopped waiting");
    EXPECT_EQ(1u, written + not_written + ended_late) << "process " << id;
    if (written == 1) written_pids[std::to_wstring(kFirstStormPid + i)] = run.process.process_id;
    turned_away += not_written;
    too_late += ended_late;
  }
  std::printf("%zu hosts crashed at once: %zu dumps written by the server, %zu hosts told "
              "that theirs would come too late, %zu begun too late; the last host ended %lu ms "
              "after the release\n",
              runs.size(), written_pids.size(), turned_away, too_late, slowest_ms);
  EXPECT_GT(turned_away, 0u) << "the storm never reached the hosts' own dumps";
  EXPECT_GT(written_pids.size(), 0u) << "the server wrote none";

  // Nothing is lost: a whole dump for every host, named by it, the
  // server's or its own; one reporter run from the server for each of its.
  // (A dump the server began just before the host's wait ran out ends
  // after the host wrote its own: that host has two.)
  const std::vector<std::wstring> dumps = ExpectOnlyWholeDumps();
  std::map<std::wstring, int> dumps_of;
  for (const std::wstring& name : dumps) ++dumps_of[name.substr(0, name.find(L'_'))];
  size_t twice = 0;
  for (size_t i = 0; i < kStormHosts; ++i) {
    const int count = dumps_of[std::to_wstring(kFirstStormPid + i)];
    EXPECT_GE(count, 1) << "PID " << kFirstStormPid + i << " lost its dump";
    twice += count > 1 ? 1 : 0;
  }
  std::printf("%zu whole dumps, %zu hosts with two\n", dumps.size(), twice);
  EXPECT_EQ(written_pids.size(), WaitForRecords(written_pids.size()).size());
}

TEST_F(ServerStorm, AServerKilledInAStormOfTwentyLeavesNoUnfinishedFileAndEveryHostItsDump) {
  ASSERT_TRUE(server_.Start(L"--max-dumps 100"));
  WaitingHosts hosts(scratch_);
  ASSERT_TRUE(hosts.ok());
  // Without reporters: a process the server is starting as it is killed
  // can hang half started under this Wine, holding the test's output open.
  StartStorm(hosts, kKilledStormHosts, {L"--no-cmd"});
  hosts.Release();
  // Killed while it writes: after its first dump, with the rest queued.
  const DWORD start = GetTickCount();
  while (server_.CountLogLines(" written: ") == server_.CountLogLines(" not written: ") &&
         GetTickCount() - start < kServerLogWaitMs) {
    Sleep(kPollMs);
  }
  server_.Kill();
  const std::vector<TimedHostRun> runs = hosts.Finish();
  ASSERT_EQ(kKilledStormHosts, runs.size());
  DWORD slowest_ms = 0;
  for (const TimedHostRun& timed : runs) {
    ASSERT_TRUE(timed.run.process.finished);
    EXPECT_EQ(kAccessViolation, timed.run.process.exit_code);
    EXPECT_LT(timed.ms, kHostBoundMs) << "a host waited beyond its bound";
    slowest_ms = std::max(slowest_ms, timed.ms);
  }
  const std::vector<std::wstring> dumps = ExpectOnlyWholeDumps();
  std::printf("a server killed after its first dump in a storm of %zu: %zu whole dumps, nothing "
              "unfinished; the last host ended %lu ms after the release\n",
              runs.size(), dumps.size(), slowest_ms);
  EXPECT_EQ(kKilledStormHosts, dumps.size()) << "the server's and the hosts' own";
}

}  // namespace
}  // namespace test
}  // namespace crash
