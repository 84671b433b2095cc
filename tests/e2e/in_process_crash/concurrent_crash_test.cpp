// Crashes that come together: many threads let go at once onto an access
// violation, and a second fault while the first is being dumped. The
// process ends by itself with one whole dump and one reporter run.
#include "stress_fixture.h"

namespace crash {
namespace test {
namespace {

struct CrowdCase {
  int threads;
  const wchar_t* release;
  const wchar_t* kind = L"av-threads";
};

bool Overflows(const CrowdCase& c) { return std::wstring(c.kind) == L"stack-overflow-threads"; }

void PrintTo(const CrowdCase& c, std::ostream* out) {
  *out << c.threads << " threads, " << Narrow(c.release) << ", " << Narrow(c.kind);
}

class ThreadsFaultingTogether : public StressTest,
                                public ::testing::WithParamInterface<CrowdCase> {};

TEST_P(ThreadsFaultingTogether, LeaveOneWholeDumpAndOneReporterRun) {
  const CrowdCase& c = GetParam();
  CrashHostRun run = RunCrashHost(
      scratch_, Launch(kCrashHost, c.kind,
                       {L"--threads", std::to_wstring(c.threads), L"--release", c.release}));
  std::vector<uint32_t> crash_threads = run.ReportedNumbers(crash_host::kCrashThread);
  ASSERT_EQ(static_cast<size_t>(c.threads), crash_threads.size());
  ExpectOneSoundDump(run, Overflows(c) ? kStackOverflow : kAccessViolation, crash_threads);
}

INSTANTIATE_TEST_SUITE_P(Stress, ThreadsFaultingTogether,
                         ::testing::Values(CrowdCase{8, L"event"}, CrowdCase{8, L"named"},
                                           CrowdCase{8, L"spin"}, CrowdCase{32, L"event"},
                                           CrowdCase{32, L"named"}, CrowdCase{32, L"spin"},
                                           // Every thread with no stack left.
                                           CrowdCase{8, L"spin", L"stack-overflow-threads"}),
                         [](const ::testing::TestParamInfo<CrowdCase>& info) {
                           std::string name = std::to_string(info.param.threads) + "_" +
                                              Narrow(info.param.release);
                           if (Overflows(info.param)) name += "_stack_overflow";
                           return name;
                         });

// The second thread faults as soon as the first one's dump file exists,
// that is while the writer is filling it.
TEST_F(StressTest, FaultWhileTheFirstIsBeingDumpedLeavesTheDumpWhole) {
  const wchar_t* const prior_filters[] = {L"none", L"search"};
  const std::wstring base_dir = dump_dir_;
  for (const wchar_t* prior_filter : prior_filters) {
    SCOPED_TRACE(Narrow(prior_filter));
    dump_dir_ = base_dir + L"_" + prior_filter;
    size_t runs_before = ReporterRuns();
    CrashHostRun run = RunCrashHost(
        scratch_, Launch(kCrashHost, L"av-during-dump", {L"--prior-filter", prior_filter}));
    ASSERT_EQ("1", run.Reported(crash_host::kDumpSeen));
    std::vector<uint32_t> crash_threads = run.ReportedNumbers(crash_host::kCrashThread);
    ASSERT_EQ(2u, crash_threads.size());
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    ASSERT_EQ(1u, run.dump_files.size());
    std::optional<DumpContents> dump = ReadDump(dump_dir_ + L"\\" + run.dump_files[0]);
    ASSERT_TRUE(dump && dump->exception) << "the dump was cut short";
    EXPECT_EQ(runs_before + 1, ReporterRuns());
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
