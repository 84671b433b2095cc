// Faults that would leave the module's own writer stuck or its code gone: a
// crash while the process heap's lock is held (heap corruption faults
// inside the allocator), and a crash after the host freed the library
// without tearing down. The process always ends by itself.
#include "stress_fixture.h"

namespace crash {
namespace test {
namespace {

// The writer needs the heap the crashing thread holds: the dump stops
// moving and is given up after its stall bound (10 s), the process ends
// with the crash's own code, and nothing that could pass for a dump stays.
TEST_F(StressTest, ACrashWithTheHeapLockHeldEndsTheProcessWithoutAHalfDump) {
  CrashHostLaunch launch = Launch(kCrashHost, L"heap-locked-av");
  launch.timeout_ms = 40000;
  const ULONGLONG start = GetTickCount64();
  const CrashHostRun run = RunCrashHost(scratch_, launch);
  const ULONGLONG took_ms = GetTickCount64() - start;
  std::printf("a crash with the heap lock held ended after %llu ms\n", took_ms);
  ASSERT_TRUE(run.process.finished) << "the host hung";
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  EXPECT_TRUE(run.dump_files.empty()) << Narrow(run.dump_files.empty() ? L"" : run.dump_files[0]);
  EXPECT_EQ(0u, ReporterRuns());
}

// While set up, the module holds a reference on itself.
TEST_F(StressTest, ACrashAfterTheLibraryWasFreedWithoutTeardownIsStillDumped) {
  const CrashHostRun run = RunCrashHost(scratch_, Launch(kCrashHost, L"free-library-then-av"));
  ExpectOneSoundDump(run, kAccessViolation, run.ReportedNumbers(crash_host::kCrashThread));
}

}  // namespace
}  // namespace test
}  // namespace crash
