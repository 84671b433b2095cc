// Many hosts registered with one server, crashing at the same moment:
// every one gets its dump and its bug reporter, whether they are twenty
// programs or twenty copies of one program.
#include <algorithm>
#include <set>

#include "server_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr size_t kHostCount = 20;
constexpr int kFirstDistinctPid = 5000;

struct ManyHostsCase {
  const char* name;
  bool distinct_pids;
};

void PrintTo(const ManyHostsCase& c, std::ostream* out) { *out << c.name; }

class ManyHostsAtOnce : public HostsAndServer,
                        public ::testing::WithParamInterface<ManyHostsCase> {};

TEST_P(ManyHostsAtOnce, GetTwentyDumpsAndTwentyReporterRuns) {
  const ManyHostsCase& c = GetParam();
  // Twenty dumps land in one DMPDIR: more than the server keeps by default.
  ASSERT_TRUE(server_.Start(L"--max-dumps 100"));
  WaitingHosts hosts(scratch_);
  ASSERT_TRUE(hosts.ok());
  // Each crashes on its main thread, whose id no other host can have while
  // all of them wait.
  for (size_t i = 0; i < kHostCount; ++i) {
    const std::wstring pid =
        c.distinct_pids ? std::to_wstring(kFirstDistinctPid + i) : std::wstring(kHostPidText);
    hosts.Start(Launch(kCrashHost, L"av-main", {}, pid));
  }
  ASSERT_TRUE(server_.WaitForLogLines("registered process ", kHostCount))
      << server_.CountLogLines("registered process ") << " of " << kHostCount << " registered";

  const std::wstring before = UtcNow();
  const std::vector<TimedHostRun> runs = hosts.Finish();
  const std::wstring after = UtcNow();

  ASSERT_EQ(kHostCount, runs.size());
  std::set<uint32_t> crash_threads;
  DWORD slowest_ms = 0;
  for (const TimedHostRun& timed : runs) {
    ASSERT_TRUE(timed.run.process.finished);
    EXPECT_EQ(kAccessViolation, timed.run.process.exit_code);
    EXPECT_FALSE(timed.run.record) << "a host made a dump of its own";
    crash_threads.insert(static_cast<uint32_t>(timed.run.ReportedNumber(crash_host::kCrashThread)));
    slowest_ms = std::max(slowest_ms, timed.ms);
  }
  std::printf("%zu hosts at once: the last ended %lu ms after the release\n", kHostCount,
              slowest_ms);
  EXPECT_LT(slowest_ms, kServerDumpTimeoutMs) << "some host's wait ran out";
  ASSERT_EQ(kHostCount, crash_threads.size());

  const std::vector<std::wstring> dumps = ListFiles(dump_dir_);
  EXPECT_EQ(kHostCount, dumps.size()) << "dumps in " << Narrow(dump_dir_);
  std::set<uint32_t> dumped_threads;
  std::set<std::wstring> expected_records;
  for (const std::wstring& name : dumps) {
    SCOPED_TRACE(Narrow(name));
    const std::wstring pid = name.substr(0, name.find(L'_'));
    ExpectDumpName(name, before, after, pid);
    std::optional<DumpContents> dump = ReadDump(DumpPath(name));
    ASSERT_TRUE(dump);
    ASSERT_TRUE(dump->exception);
    EXPECT_EQ(kAccessViolation, dump->exception->code);
    ExpectHandlerInfo(*dump, dump->exception->thread_id, WrittenBy::kServer);
    dumped_threads.insert(dump->exception->thread_id);
    expected_records.insert(ExpectedRecord(name, pid));
  }
  EXPECT_EQ(crash_threads, dumped_threads) << "every host's crash in a dump of its own";

  const std::vector<std::wstring> records = WaitForRecords(kHostCount);
  EXPECT_EQ(kHostCount, records.size()) << "bug reporter runs";
  EXPECT_EQ(expected_records, std::set<std::wstring>(records.begin(), records.end()));
}

INSTANTIATE_TEST_SUITE_P(Server, ManyHostsAtOnce,
                         ::testing::Values(ManyHostsCase{"twenty_programs", true},
                                           // Their dumps share one directory and one
                                           // PID_VID_ prefix.
                                           ManyHostsCase{"twenty_copies_of_one_program", false}),
                         [](const ::testing::TestParamInfo<ManyHostsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace test
}  // namespace crash
