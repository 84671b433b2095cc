// The host's own C runtimes, abort() and uncaught C++ exceptions, dumped by
// the module itself: a real host that loads the DLL, run once without the
// module and once with it.
#include "host_runtime_cases.h"
#include "inprocess_fixture.h"

namespace crash {
namespace test {
namespace {

class HostRuntimeIsDumpedInProcess : public InProcessTest,
                                     public ::testing::WithParamInterface<HostRuntimeCase> {};

TEST_P(HostRuntimeIsDumpedInProcess, OnceAndTheHostEndsAsItDoesWithoutTheModule) {
  const HostRuntimeCase& c = GetParam();
  const CrashHostLaunch launch = Launch(kCrashHost, c.kind, c.arguments);
  const CrashHostRun bare = RunCrashHost(scratch_, WithoutTheModule(launch));
  const CrashHostRun run = RunCrashHost(scratch_, launch);

  const std::optional<DumpContents> dump = ExpectHostRuntimeOutcome(c, bare, run, dump_dir_);
  EXPECT_FALSE(bare.record);
  if (c.dump_code == kNoDump) {
    EXPECT_FALSE(run.record) << "no dump, no bug reporter";
    return;
  }
  ASSERT_TRUE(dump);
  ExpectHandlerInfo(*dump, static_cast<uint32_t>(run.ReportedNumber(crash_host::kCrashThread)),
                    WrittenBy::kModule);
  // The dump's path is fixed and never written twice, so this one record is
  // the one reporter run.
  ASSERT_TRUE(run.record) << "the bug reporter ran";
  EXPECT_EQ(ExpectedRecord(run.dump_files[0]), *run.record);
}

INSTANTIATE_TEST_SUITE_P(InProcess, HostRuntimeIsDumpedInProcess,
                         ::testing::ValuesIn(HostRuntimeCases()), HostRuntimeCaseName);

}  // namespace
}  // namespace test
}  // namespace crash
