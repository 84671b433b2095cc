// The crash server's writer processes gone or stuck: killed before a crash,
// stuck when the dump comes, killed in the middle of it. The host still
// gets the server's dump (from a writer started anew, or from the server's
// own writer), nothing under a dump's name is cut, and no unfinished file
// stays.
#include "server_stress_fixture.h"
#include "server_logic.h"

namespace crash {
namespace test {
namespace {

constexpr DWORD kDumpFileWaitMs = 20000;
// What the server gives the handing-over once the dump's file exists: far
// beyond it, far below the writer's answer bound.
constexpr DWORD kHandOverMs = 1000;

// Waits (bounded) until the server has created the dump's file in `dir`,
// then gives it the time to hand the dump over to its writer.
bool ServerBeganTheDump(const std::wstring& dir) {
  const DWORD began = GetTickCount();
  while (ListFiles(dir).empty() && GetTickCount() - began < kDumpFileWaitMs) Sleep(1);
  if (ListFiles(dir).empty()) return false;
  Sleep(kHandOverMs);
  return true;
}

void KillAll(const std::vector<DWORD>& processes) {
  for (DWORD id : processes) {
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    ASSERT_TRUE(process) << "writer process " << id;
    EXPECT_TRUE(TerminateProcess(process.Get(), 1));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.Get(), kKillWaitMs));
  }
}

// How many of `processes` have ended.
size_t Ended(const std::vector<DWORD>& processes) {
  size_t ended = 0;
  for (DWORD id : processes) {
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
    if (!process || WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) ++ended;
  }
  return ended;
}

// Ends what still runs of `processes`: a suspended writer would never see
// its server end, and would hold the test's output open.
class EndedAtLast {
 public:
  explicit EndedAtLast(const std::vector<DWORD>& processes) : processes_(processes) {}
  EndedAtLast(const EndedAtLast&) = delete;
  EndedAtLast& operator=(const EndedAtLast&) = delete;
  ~EndedAtLast() {
    for (DWORD id : processes_) {
      UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
      if (process && TerminateProcess(process.Get(), 1)) {
        WaitForSingleObject(process.Get(), kKillWaitMs);
      }
    }
  }

 private:
  const std::vector<DWORD>& processes_;
};

std::string Names(const std::vector<std::wstring>& names) {
  std::string joined;
  for (const std::wstring& name : names) joined += Narrow(name) + " ";
  return joined;
}

enum class Fault { kKilledBefore, kStuck, kKilledDuring };

struct FaultCase {
  Fault fault;
  const char* name;
  // The server's line about its writer process; none when a writer started
  // anew writes the dump. The server's own writer writes it otherwise.
  const char* line;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class WriterProcessFault : public HostsAndServer, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WriterProcessFault, TheHostStillGetsTheServersWholeDumpAndNoUnfinishedFileStays) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(server_.Start());
  const std::vector<DWORD> writers = WriterProcesses(server_.process_id());
  ASSERT_EQ(static_cast<size_t>(server::kWriters), writers.size());
  const EndedAtLast cleanup(writers);
  if (c.fault == Fault::kKilledBefore) KillAll(writers);
  if (c.fault != Fault::kKilledBefore) {
    for (DWORD id : writers) ASSERT_GT(SuspendAllThreads(id), 0) << "writer process " << id;
  }

  WaitingHosts hosts(scratch_);
  ASSERT_TRUE(hosts.ok());
  hosts.Start(Launch(kLinkedCrashHost, L"av-worker"));
  ASSERT_TRUE(server_.WaitForLogLines("registered process ", 1));
  hosts.Release();
  if (c.fault == Fault::kKilledDuring) {
    ASSERT_TRUE(ServerBeganTheDump(dump_dir_)) << "the server never began the dump";
    KillAll(writers);
  }
  std::vector<TimedHostRun> runs = hosts.Finish();
  ASSERT_EQ(1u, runs.size());
  const CrashHostRun& run = runs[0].run;
  std::printf("%s: release to end of the host %lu ms\n", c.name, runs[0].ms);

  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  EXPECT_EQ(crash_host::kModeOutOfProcess, run.Reported(crash_host::kMode));
  EXPECT_LT(runs[0].ms, kServerDumpTimeoutMs) << "the host waited out its bound";
  EXPECT_EQ(1u, server_.CountLogLines(WrittenLine(run.process.process_id)));
  if (c.line != nullptr) {
    EXPECT_EQ(1u, server_.CountLogLines(c.line));
    EXPECT_EQ(1u, server_.CountLogLines(" itself"));
  }
  // One file, under its dump's name, whole, as the server writes it.
  ASSERT_EQ(1u, run.dump_files.size()) << Names(run.dump_files);
  ASSERT_GT(run.dump_files[0].size(), 4u);
  EXPECT_EQ(L".dmp", run.dump_files[0].substr(run.dump_files[0].size() - 4));
  std::optional<DumpContents> dump = ReadDump(DumpPath(run.dump_files[0]));
  ASSERT_TRUE(dump);
  ExpectCrashDump(*dump, WrittenBy::kServer, kAccessViolation,
                  static_cast<uint32_t>(run.ReportedNumber(crash_host::kCrashThread)),
                  kLinkedCrashHost);
  EXPECT_EQ(1u, WaitForRecords(1).size()) << "bug reporter runs";
  EXPECT_FALSE(run.record) << "the host started a reporter of its own";

  // The stuck writer that had the dump was ended; the others still wait.
  if (c.fault == Fault::kStuck) {
    EXPECT_EQ(1u, Ended(writers));
  }
  EXPECT_EQ(1u, ListFiles(dump_dir_).size()) << "an unfinished file stayed: "
                                              << Names(ListFiles(dump_dir_));
}

// A killed server takes its writer processes with it, even a stuck one in
// the middle of a dump: none is left holding the dump's unfinished file.
TEST_F(HostsAndServer, AKilledServerEndsItsWriterProcessesAndLeavesNoUnfinishedFile) {
  ASSERT_TRUE(server_.Start());
  const std::vector<DWORD> writers = WriterProcesses(server_.process_id());
  ASSERT_EQ(static_cast<size_t>(server::kWriters), writers.size());
  const EndedAtLast cleanup(writers);
  for (DWORD id : writers) ASSERT_GT(SuspendAllThreads(id), 0) << "writer process " << id;
  WaitingHosts hosts(scratch_);
  ASSERT_TRUE(hosts.ok());
  hosts.Start(Launch(kLinkedCrashHost, L"av-worker"));
  ASSERT_TRUE(server_.WaitForLogLines("registered process ", 1));
  hosts.Release();
  ASSERT_TRUE(ServerBeganTheDump(dump_dir_)) << "the server never began the dump";
  server_.Kill();
  const DWORD killed = GetTickCount();
  while (Ended(writers) < writers.size() && GetTickCount() - killed < kKillWaitMs) Sleep(kPollMs);
  EXPECT_EQ(writers.size(), Ended(writers)) << "writer processes outlived their server";

  std::vector<TimedHostRun> runs = hosts.Finish();
  ASSERT_EQ(1u, runs.size());
  const CrashHostRun& run = runs[0].run;
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  // The host's own dump, and nothing else.
  ASSERT_EQ(1u, ListFiles(dump_dir_).size()) << Names(ListFiles(dump_dir_));
  std::optional<DumpContents> dump = ReadDump(DumpPath(ListFiles(dump_dir_)[0]));
  ASSERT_TRUE(dump);
  ExpectHandlerInfo(*dump, run.ReportedNumber(crash_host::kCrashThread), WrittenBy::kModule);
}

INSTANTIATE_TEST_SUITE_P(
    Server, WriterProcessFault,
    ::testing::Values(FaultCase{Fault::kKilledBefore, "killed_before", nullptr},
                      FaultCase{Fault::kStuck, "stuck", "made no progress on the dump of process "},
                      FaultCase{Fault::kKilledDuring, "killed_during",
                                "writer process 0 ended during the dump of process "}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace crash
