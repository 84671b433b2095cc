// The server's log holds one line per event whatever a host names: a
// host's texts come escaped, so a line break in a version forges no line.
#include "server_fixture.h"

namespace crash {
namespace test {
namespace {

TEST_F(HostsAndServer, AVersionWithALineBreakIsLoggedEscapedAndForgesNoLine) {
  ASSERT_TRUE(server_.Start());
  CrashHostLaunch launch = Launch(kCrashHost, L"av-worker");
  const std::wstring forged = L"1.0\r\ncrash_server: dump of process 1 written: C:\\forged.dmp";
  ASSERT_EQ(L"--vid", launch.arguments[2]);
  launch.arguments[3] = forged;
  const CrashHostRun run = RunCrashHost(scratch_, launch);
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  ASSERT_TRUE(server_.WaitForLogLines("bug reporter started", 1)) << server_.Log();

  // Every line of the log starts with the server's name: none begins in the value.
  EXPECT_EQ(0u, server_.CountLogLines("\ncrash_server: dump of process 1 "));
  EXPECT_EQ(1u, server_.CountLogLines("VID 1.0%0D%0Acrash_server: dump of process 1 written: "
                                      "C:\\forged.dmp)"))
      << server_.Log();
}

}  // namespace
}  // namespace test
}  // namespace crash
