// Two threads that abort at the same moment, dumped by the module itself:
// every run of many leaves one whole dump and one reporter run, and ends
// with abort's own exit code (the cases: host_runtime_cases.h).
#include "host_runtime_cases.h"
#include "inprocess_fixture.h"

namespace crash {
namespace test {
namespace {

class AbortsTogetherInProcess : public InProcessTest,
                                public ::testing::WithParamInterface<TogetherCase> {};

TEST_P(AbortsTogetherInProcess, EveryRunLeavesOneDumpAndOneReporterRun) {
  const std::wstring base_dir = dump_dir_;
  for (int i = 0; i < kTogetherRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1) + " of " + std::to_string(kTogetherRuns));
    dump_dir_ = base_dir + std::to_wstring(i);
    const size_t runs_before = ReporterRuns();
    const CrashHostRun run =
        RunCrashHost(scratch_, Launch(kCrashHost, GetParam().kind, TwoThreadsLetGoAtOnce()));
    ExpectOneAbortDump(run, dump_dir_, WrittenBy::kModule);
    EXPECT_EQ(runs_before + 1, ReporterRuns());
    ASSERT_TRUE(run.record) << "the bug reporter recorded nothing";
    if (!run.dump_files.empty()) EXPECT_EQ(ExpectedRecord(run.dump_files[0]), *run.record);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(InProcess, AbortsTogetherInProcess, ::testing::ValuesIn(kTogetherCases),
                         TogetherCaseName);

}  // namespace
}  // namespace test
}  // namespace crash
