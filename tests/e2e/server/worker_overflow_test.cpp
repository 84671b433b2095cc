// A registered host whose worker thread runs out of stack: the crash
// leaves no stack to work on, and the server dumps it all the same.
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

TEST_F(ServerCrash, AStackOverflowOnAWorkerIsDumpedByTheServer) {
  ASSERT_TRUE(server_.Start());
  const TimedHostRun timed =
      RunTimedHost(scratch_, Launch(kLinkedCrashHost, L"stack-overflow-worker"));
  std::printf("stack overflow on a worker: start to end of the host: %lu ms\n", timed.ms);
  ExpectOneDumpAndOneReporter(timed, kStackOverflow);
}

}  // namespace
}  // namespace test
}  // namespace crash
