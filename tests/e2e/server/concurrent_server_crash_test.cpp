// A registered host whose threads fault at one moment: the server writes
// one dump, one bug reporter runs, and the host ends without waiting out a
// bound.
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

class ThreadsCrashTogether : public ServerCrash, public ::testing::WithParamInterface<int> {};

TEST_P(ThreadsCrashTogether, OneDumpOneReporterAndTheHostEnds) {
  const int threads = GetParam();
  ASSERT_TRUE(server_.Start());
  const TimedHostRun timed = RunTimedHost(
      scratch_, Launch(kLinkedCrashHost, L"av-threads", {L"--threads", std::to_wstring(threads)}));
  std::printf("%d threads faulting at once: start to end of the host: %lu ms\n", threads,
              timed.ms);
  ASSERT_EQ(1u, timed.run.report.count(crash_host::kCrashThread));
  ASSERT_EQ(static_cast<size_t>(threads), timed.run.report.at(crash_host::kCrashThread).size());
  ExpectOneDumpAndOneReporter(timed, kAccessViolation);
}

INSTANTIATE_TEST_SUITE_P(Server, ThreadsCrashTogether, ::testing::Values(8, 32),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "_threads";
                         });

}  // namespace
}  // namespace test
}  // namespace crash
