// A host that loads the DLL by path and crashes: one dump, the crashing
// thread named in it, and the bug reporter started with the dump's path.
#include "inprocess_fixture.h"

namespace crash {
namespace test {
namespace {

// Runs a crash host once for each kind of crash and compares three accounts of it: what the host
// reported, what the dump holds and what the bug reporter recorded. The case table supplies the
// expected exit code and whether a worker crashed. A second test puts a breakpoint before the
// access violation in one process, to tell the exceptions left to the host's filter from those
// that are dumped.
struct CrashCase {
  const wchar_t* kind;
  DWORD code;
  // Whether the crashing thread must differ from the main thread; when false the two ids must be
  // equal.
  bool on_worker;
};

// GoogleTest finds this by its name and signature and prints the kind in failure messages, not the
// raw bytes of the struct.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << Narrow(c.kind); }

class CrashIsDumped : public InProcessTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashIsDumped, IntoOneFileNamingTheCrashingThreadAndTheReporterGetsItsPath) {
  const CrashCase& c = GetParam();
  // Taken on both sides of the run, so that the time in the dump's name can be checked against a
  // lower and an upper bound.
  std::wstring before = UtcNow();
  CrashHostRun run = RunCrashHost(scratch_, Launch(kCrashHost, c.kind));
  std::wstring after = UtcNow();

  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(c.code, run.process.exit_code);
  // Fatal on purpose: the first entry is read right after this.
  ASSERT_EQ(1u, run.dump_files.size()) << "dump directory " << Narrow(dump_dir_);
  const std::wstring& name = run.dump_files[0];
  ExpectDumpName(name, before, after);

  auto crash_thread = static_cast<uint32_t>(run.ReportedNumber(crash_host::kCrashThread));
  auto main_thread = static_cast<uint32_t>(run.ReportedNumber(crash_host::kMainThread));
  // An id of 0 would also differ from the main thread's, so a worker case would pass the next
  // check without a real id.
  ASSERT_NE(0u, crash_thread);
  EXPECT_EQ(c.on_worker, crash_thread != main_thread);

  std::optional<DumpContents> dump = ReadDump(DumpPath(name));
  ASSERT_TRUE(dump);
  ExpectCrashDump(*dump, WrittenBy::kModule, c.code, crash_thread, kCrashHost);
  EXPECT_TRUE(dump->HasModule(L"crash_module.dll"));

  EXPECT_EQ(1u, ReporterRuns());
  ASSERT_TRUE(run.record) << "the bug reporter recorded nothing";
  EXPECT_EQ(ExpectedRecord(name), *run.record);
}

INSTANTIATE_TEST_SUITE_P(InProcess, CrashIsDumped,
                         ::testing::Values(CrashCase{L"av-main", kAccessViolation, false},
                                           CrashCase{L"av-worker", kAccessViolation, true},
                                           CrashCase{L"divide-by-zero", 0xC0000094, false},
                                           CrashCase{L"illegal-instruction", 0xC000001D, false},
                                           // The dump is written from the handler thread, which
                                           // still has a stack.
                                           CrashCase{L"stack-overflow", kStackOverflow, false},
                                           // The same on a worker the main thread waits for.
                                           CrashCase{L"stack-overflow-worker", kStackOverflow,
                                                     true}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "av-main" becomes "av_main".
                           std::string name = Narrow(info.param.kind);
                           for (char& unit : name) {
                             if (unit == '-') unit = '_';
                           }
                           return name;
                         });

TEST_F(InProcessTest, BreakpointGoesToTheHostsFilterAndTheModuleStaysArmed) {
  CrashHostRun run = RunCrashHost(
      scratch_, Launch(kCrashHost, L"breakpoint-then-av", {L"--prior-filter", L"skip-breakpoint"}));

  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  // The host's filter saw the breakpoint only; the access violation was the
  // module's.
  EXPECT_EQ(std::vector<std::string>{"0x80000003"}, run.report[crash_host::kPriorFilterCode]);

  // Two exceptions were raised but one dump is expected: the breakpoint must leave none behind.
  ASSERT_EQ(1u, run.dump_files.size());
  std::optional<DumpContents> dump = ReadDump(DumpPath(run.dump_files[0]));
  ASSERT_TRUE(dump);
  ASSERT_TRUE(dump->exception);
  EXPECT_EQ(kAccessViolation, dump->exception->code);
  EXPECT_EQ(run.ReportedNumber(crash_host::kCrashThread), dump->exception->thread_id);
  ASSERT_TRUE(run.record);
  EXPECT_EQ(ExpectedRecord(run.dump_files[0]), *run.record);
}

}  // namespace
}  // namespace test
}  // namespace crash
