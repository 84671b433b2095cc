// Hosts registered with the real crash server: the server writes the dump
// of a crash or of a runtime error into the host's DMPDIR and starts its
// bug reporter, and the host ends as soon as its dump is written.
#include "server_fixture.h"
#include "server_logic.h"

namespace crash {
namespace test {
namespace {

struct HostCase {
  const wchar_t* exe;
  bool reports_mode;  // only the linked host can see the handler
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << Narrow(c.exe); }

class CrashIsDumpedByTheServer : public HostsAndServer,
                                 public ::testing::WithParamInterface<HostCase> {};

TEST_P(CrashIsDumpedByTheServer, IntoTheHostsDmpdirAndTheReporterGetsTheSameLineAsInProcess) {
  const HostCase& c = GetParam();
  ASSERT_TRUE(server_.Start());
  const std::wstring before = UtcNow();
  const TimedHostRun timed = RunTimedHost(scratch_, Launch(c.exe, L"av-worker"));
  const std::wstring after = UtcNow();
  const CrashHostRun& run = timed.run;
  std::printf("%s: start to end of a host whose dump the server wrote: %lu ms\n",
              Narrow(c.exe).c_str(), timed.ms);

  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  EXPECT_LT(timed.ms, kHostEndsBeforeServerTimeoutMs) << "held up by the wait for the server";
  EXPECT_EQ(1u, server_.CountLogLines(RegisteredLine(run.process.process_id)));
  if (c.reports_mode) {
    EXPECT_EQ(crash_host::kModeOutOfProcess, run.Reported(crash_host::kMode));
  }

  ASSERT_EQ(1u, run.dump_files.size()) << "dump directory " << Narrow(dump_dir_);
  const std::wstring& name = run.dump_files[0];
  ExpectDumpName(name, before, after);

  auto crash_thread = static_cast<uint32_t>(run.ReportedNumber(crash_host::kCrashThread));
  auto main_thread = static_cast<uint32_t>(run.ReportedNumber(crash_host::kMainThread));
  ASSERT_NE(0u, crash_thread);
  EXPECT_NE(main_thread, crash_thread);

  std::optional<DumpContents> dump = ReadDump(DumpPath(name));
  ASSERT_TRUE(dump);
  ExpectCrashDump(*dump, WrittenBy::kServer, kAccessViolation, crash_thread, c.exe);

  const std::vector<std::wstring> records = WaitForRecords(1);
  ASSERT_EQ(1u, records.size()) << "bug reporter runs";
  EXPECT_EQ(Narrow(ExpectedRecord(name)), Narrow(records[0]));
  // The server starts the reporter; the module in the host started none.
  EXPECT_FALSE(run.record);
}

INSTANTIATE_TEST_SUITE_P(Server, CrashIsDumpedByTheServer,
                         ::testing::Values(HostCase{kCrashHost, false},
                                           HostCase{kLinkedCrashHost, true}),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                           return info.param.reports_mode ? std::string("linked_host")
                                                          : std::string("dll_host");
                         });

TEST_F(HostsAndServer, InvalidParameterIsDumpedWithItsDescriptionAndTheHostExitsWithZero) {
  ASSERT_TRUE(server_.Start());
  // The runtime's hooks are in place once a first interception has been
  // left: the host's filter continues a breakpoint first.
  const TimedHostRun timed = RunTimedHost(
      scratch_,
      Launch(kLinkedCrashHost, L"invalid-parameter", {L"--prior-filter", L"skip-breakpoint"}));
  const CrashHostRun& run = timed.run;
  std::printf("invalid parameter: start to end of the host: %lu ms\n", timed.ms);

  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(0u, run.process.exit_code);
  EXPECT_LT(timed.ms, kHostEndsBeforeServerTimeoutMs) << "held up by the wait for the server";
  EXPECT_EQ(crash_host::kModeOutOfProcess, run.Reported(crash_host::kMode));
  ASSERT_EQ(1u, run.dump_files.size());
  auto crash_thread = static_cast<uint32_t>(run.ReportedNumber(crash_host::kCrashThread));
  ASSERT_NE(0u, crash_thread);

  std::optional<DumpContents> dump = ReadDump(DumpPath(run.dump_files[0]));
  ASSERT_TRUE(dump);
  ExpectRuntimeErrorRecord(*dump, kAssertionInvalidParameter);
  ASSERT_TRUE(dump->exception);
  EXPECT_EQ(kStatusInvalidParameter, dump->exception->code);
  EXPECT_EQ(crash_thread, dump->exception->thread_id);
  ExpectHandlerInfo(*dump, crash_thread, WrittenBy::kServer);

  const std::vector<std::wstring> records = WaitForRecords(1);
  ASSERT_EQ(1u, records.size()) << "bug reporter runs";
  EXPECT_EQ(Narrow(ExpectedRecord(run.dump_files[0])), Narrow(records[0]));
  EXPECT_FALSE(run.record);
}

}  // namespace
}  // namespace test
}  // namespace crash
