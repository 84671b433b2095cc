// Crashes the way they come in the field, one at a time: on threads of every
// age, while other threads allocate, after the module
// was set up a second time, and a second fault raised while the first is
// being handled. Each ends the process by itself, with one sound dump or
// with none.
#include "stress_fixture.h"

namespace crash {
namespace test {
namespace {

TEST_F(StressTest, WorkersStartedBeforeAndAfterInitialisationAreDumped) {
  const wchar_t* const scenarios[] = {L"av-worker-before-init", L"av-worker"};
  const std::wstring base_dir = dump_dir_;
  for (const wchar_t* scenario : scenarios) {
    SCOPED_TRACE(Narrow(scenario));
    dump_dir_ = base_dir + L"_" + scenario;
    size_t runs_before = ReporterRuns();
    CrashHostRun run = RunCrashHost(scratch_, Launch(kCrashHost, scenario));
    std::vector<uint32_t> crash_threads = run.ReportedNumbers(crash_host::kCrashThread);
    ASSERT_EQ(1u, crash_threads.size());
    EXPECT_NE(run.ReportedNumber(crash_host::kMainThread), crash_threads[0]);
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    ASSERT_EQ(1u, run.dump_files.size());
    std::optional<DumpContents> dump = ReadDump(dump_dir_ + L"\\" + run.dump_files[0]);
    ASSERT_TRUE(dump && dump->exception);
    EXPECT_EQ(crash_threads[0], dump->exception->thread_id);
    EXPECT_EQ(runs_before + 1, ReporterRuns());
  }
}

// The dump writer stops every other thread while it reads their stacks; a
// thread stopped inside the heap must not leave the writer waiting for it.
TEST_F(StressTest, FaultWhileOtherThreadsAllocateIsDumped) {
  const int runs = CountFromEnvironment("STRESS_HEAP_CHURN_RUNS", 3);
  const std::wstring base_dir = dump_dir_;
  for (int i = 0; i < runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    dump_dir_ = base_dir + L"_" + std::to_wstring(i);
    size_t runs_before = ReporterRuns();
    CrashHostRun run =
        RunCrashHost(scratch_, Launch(kCrashHost, L"heap-churn", {L"--threads", L"8"}));
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    EXPECT_LE(20000ul, run.ReportedNumber(crash_host::kChurnRounds));
    ASSERT_EQ(1u, run.dump_files.size());
    std::optional<DumpContents> dump = ReadDump(dump_dir_ + L"\\" + run.dump_files[0]);
    ASSERT_TRUE(dump && dump->exception);
    EXPECT_EQ(run.ReportedNumber(crash_host::kCrashThread), dump->exception->thread_id);
    EXPECT_EQ(runs_before + 1, ReporterRuns());
  }
}

TEST_F(StressTest, ModuleSetUpAgainUsesItsNewValuesOnly) {
  std::wstring second_dir = scratch_.Child(L"second dumps");
  std::wstring second_reporter = scratch_.Child(L"second reporter.exe");
  ASSERT_TRUE(CopyFileW(reporter_.c_str(), second_reporter.c_str(), TRUE));
  CrashHostRun run = RunCrashHost(
      scratch_,
      Launch(kCrashHost, L"av-main",
             {L"--reinit-pid", L"-2147483648", L"--reinit-vid", L"second", L"--reinit-cmd",
              second_reporter, L"--reinit-para", L"p2 \"x y\"", L"--reinit-dmpdir", second_dir}));

  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  EXPECT_EQ((std::vector<std::string>{"0", "0"}), run.report[crash_host::kInitResult]);
  EXPECT_FALSE(DirectoryExists(dump_dir_)) << "the first directory was used";
  std::vector<std::wstring> dumps = ListFiles(second_dir);
  ASSERT_EQ(1u, dumps.size());
  const std::wstring prefix = L"-2147483648_second_";
  EXPECT_EQ(prefix, dumps[0].substr(0, prefix.size()));
  std::optional<DumpContents> dump = ReadDump(second_dir + L"\\" + dumps[0]);
  ASSERT_TRUE(dump && dump->exception);
  EXPECT_EQ(run.ReportedNumber(crash_host::kCrashThread), dump->exception->thread_id);
  EXPECT_EQ(1u, ReporterRuns());
  ASSERT_TRUE(run.record);
  EXPECT_EQ(L"\"" + second_reporter + L"\"  pid=-2147483648 version=second \"dmpfile=" +
                second_dir + L"\\" + dumps[0] + L"\" p2 \"x y\" ",
            *run.record);
}

struct NestedFaultCase {
  const char* what;
  const wchar_t* exe;
  const wchar_t* scenario;
  const wchar_t* prior_filter;
  bool unwritable_dir;  // so that the first fault goes on to the prior filter
  bool dumped;
};

// A second fault inside the handling of the first: in the handler's
// callbacks on the handler thread, or in the host's own filter, which the
// module calls (and leaves installed) while it handles a crash it could not
// dump. Neither may leave the process waiting.
TEST_F(StressTest, SecondFaultInsideTheHandlingEndsTheProcess) {
  const NestedFaultCase cases[] = {
      {"before the dump", kLinkedCrashHost, L"before-dump-faults", L"none", false, false},
      {"before the dump, host filter", kLinkedCrashHost, L"before-dump-faults", L"execute", false,
       false},
      {"after the dump", kLinkedCrashHost, L"after-dump-faults", L"none", false, true},
      {"prior filter on a breakpoint", kCrashHost, L"breakpoint", L"fault", false, false},
      {"prior filter once on a breakpoint", kCrashHost, L"breakpoint", L"fault-once", false,
       false},
      {"prior filter on an undumpable crash", kCrashHost, L"av-main", L"fault", true, false},
  };
  const std::wstring base_dir = dump_dir_;
  for (const NestedFaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    dump_dir_ = base_dir + L"_" + std::to_wstring(&c - cases);
    size_t runs_before = ReporterRuns();
    std::vector<std::wstring> extra = {L"--prior-filter", c.prior_filter};
    if (c.unwritable_dir) {
      // A file where the dump directory should be.
      ASSERT_TRUE(WriteWholeFile(dump_dir_, "not a directory"));
    }
    CrashHostLaunch launch = Launch(c.exe, c.scenario, extra);
    if (c.unwritable_dir) launch.dump_dir.clear();
    CrashHostRun run = RunCrashHost(scratch_, launch);

    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    EXPECT_EQ(c.dumped ? 1u : 0u, run.dump_files.size());
    EXPECT_EQ(runs_before + (c.dumped ? 1 : 0), ReporterRuns());
    if (c.dumped) {
      std::optional<DumpContents> dump = ReadDump(dump_dir_ + L"\\" + run.dump_files[0]);
      ASSERT_TRUE(dump && dump->exception);
      EXPECT_EQ(run.ReportedNumber(crash_host::kMainThread), dump->exception->thread_id);
    }
    if (c.unwritable_dir) {
      EXPECT_EQ("not a directory", ReadWholeFile(dump_dir_).value_or("(unreadable)"));
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
