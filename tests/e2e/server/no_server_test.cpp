// A host started while no crash server runs: the module works in-process
// and writes the dump itself.
#include "server_fixture.h"

namespace crash {
namespace test {
namespace {

TEST_F(HostsAndServer, AHostStartedWithoutAServerWritesItsOwnDump) {
  ASSERT_TRUE(PipeNameIsFree()) << "a server runs in this prefix";
  const CrashHostRun run = RunCrashHost(scratch_, Launch(kLinkedCrashHost, L"av-worker"));

  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  EXPECT_EQ(crash_host::kModeInProcess, run.Reported(crash_host::kMode));
  ASSERT_EQ(1u, run.dump_files.size());
  auto crash_thread = static_cast<uint32_t>(run.ReportedNumber(crash_host::kCrashThread));
  ASSERT_NE(0u, crash_thread);

  std::optional<DumpContents> dump = ReadDump(DumpPath(run.dump_files[0]));
  ASSERT_TRUE(dump);
  ASSERT_TRUE(dump->exception);
  EXPECT_EQ(crash_thread, dump->exception->thread_id);
  // Written by the module's own handler thread inside the host.
  ExpectHandlerInfo(*dump, crash_thread, WrittenBy::kModule);

  // The host started the reporter itself, in its own environment.
  ASSERT_TRUE(run.record);
  EXPECT_EQ(Narrow(ExpectedRecord(run.dump_files[0])), Narrow(*run.record));
}

}  // namespace
}  // namespace test
}  // namespace crash
