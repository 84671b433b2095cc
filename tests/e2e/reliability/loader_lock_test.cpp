// A crash while another thread of the host holds the loader lock (it sits
// in a DllMain that waits, of a process or of a thread attach). The
// system's dump writer needs that lock: held for a moment, the dump waits
// for it and then comes whole; held for longer than any crash may wait, no
// dump can be written while it is held, and the crash must still end the
// process, with a whole dump or with none.
#include "stress_fixture.h"

namespace crash {
namespace test {
namespace {

// Well below the time the DLL holds the lock when it is not told otherwise.
constexpr DWORD kLoaderLockHostTimeoutMs = 45000;

struct LoaderLockCase {
  const char* name;
  const wchar_t* block;    // the DllMain's reason: "process" or "thread"
  const wchar_t* hold_ms;  // how long it holds the lock; null: longer than any wait
};

void PrintTo(const LoaderLockCase& c, std::ostream* out) { *out << c.name; }

std::string LoaderLockCaseName(const ::testing::TestParamInfo<LoaderLockCase>& info) {
  return info.param.name;
}

class CrashWhileTheLoaderLockIsHeld : public StressTest,
                                      public ::testing::WithParamInterface<LoaderLockCase> {};

TEST_P(CrashWhileTheLoaderLockIsHeld, EndsTheProcessWithAWholeDumpOrNone) {
  const LoaderLockCase& c = GetParam();
  const bool brief = c.hold_ms != nullptr;
  std::vector<std::wstring> options = {L"--loader-dll", BinDir() + L"\\" + kLoaderLockDll,
                                       L"--loader-block", c.block};
  if (brief) {
    options.push_back(L"--loader-hold-ms");
    options.push_back(c.hold_ms);
  }
  CrashHostLaunch launch = Launch(kCrashHost, L"loader-lock", options);
  if (!brief) launch.timeout_ms = kLoaderLockHostTimeoutMs;
  CrashHostRun run = RunCrashHost(scratch_, launch);

  ASSERT_EQ("1", run.Reported(crash_host::kLoaderBlocked));
  ASSERT_TRUE(run.process.finished) << "the crash waited for the loader lock";
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  // Held for long, either the dump came whole, with its reporter, or
  // nothing was left; held briefly, the dump came.
  if (!brief && run.dump_files.empty()) {
    EXPECT_EQ(0u, ReporterRuns());
    return;
  }
  ASSERT_EQ(1u, run.dump_files.size());
  std::optional<DumpContents> dump = ReadDump(DumpPath(run.dump_files[0]));
  ASSERT_TRUE(dump && dump->exception) << "a cut dump was left";
  EXPECT_EQ(run.ReportedNumber(crash_host::kCrashThread), dump->exception->thread_id);
  if (brief) {
    EXPECT_TRUE(dump->HasModule(kLoaderLockDll));
  }
  EXPECT_EQ(1u, ReporterRuns());
}

INSTANTIATE_TEST_SUITE_P(
    Stress, CrashWhileTheLoaderLockIsHeld,
    ::testing::Values(LoaderLockCase{"briefly_in_process_attach", L"process", L"1000"},
                      LoaderLockCase{"briefly_in_thread_attach", L"thread", L"1000"},
                      LoaderLockCase{"longer_than_any_wait_in_process_attach", L"process", nullptr},
                      LoaderLockCase{"longer_than_any_wait_in_thread_attach", L"thread", nullptr}),
    LoaderLockCaseName);

}  // namespace
}  // namespace test
}  // namespace crash
