// A bug reporter named by a relative path. The host would look for it from
// its own directory, current directory and PATH; the server, which starts
// the reporter out-of-process, has others of each, and could start another
// program. So the server does not take such a host: it is left to dump its
// crash and start its reporter itself, which finds the program the host
// meant. A CMD that turns relative only after the registration (the crash
// wrote over the table) gets the dump written but no reporter started.
#include "pipe_fixtures.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

// Found by the host next to its own program, as a relative CMD is.
constexpr wchar_t kRelativeReporter[] = L"echo_args.exe";

class RelativeCmd : public HostsAndServer {};

TEST_F(RelativeCmd, KeepsTheHostOffTheServerAndItStartsItsReporterItself) {
  ASSERT_TRUE(server_.Start());
  CrashHostLaunch launch = Launch(kLinkedCrashHost, L"av-worker");
  for (size_t i = 0; i + 1 < launch.arguments.size(); ++i) {
    if (launch.arguments[i] == L"--cmd") launch.arguments[i + 1] = kRelativeReporter;
  }
  const CrashHostRun run = RunCrashHost(scratch_, launch);
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  EXPECT_EQ(crash_host::kModeInProcess, run.Reported(crash_host::kMode));
  EXPECT_TRUE(server_.WaitForLogLines("registration refused: process " +
                                          std::to_string(run.process.process_id) +
                                          " names its bug reporter by a relative path",
                                      1));
  ASSERT_EQ(1u, run.dump_files.size());
  ASSERT_TRUE(run.record) << "the host did not start its reporter";
  const std::wstring expected = L"\"" + std::wstring(kRelativeReporter) + L"\"  pid=" +
                                kHostPidText + L" version=" + kHostVid + L" \"dmpfile=" +
                                DumpPath(run.dump_files[0]) + L"\" " + kHostPara + L" ";
  EXPECT_EQ(Narrow(expected), Narrow(*run.record));
  EXPECT_TRUE(Records().empty()) << "the server started a reporter";
}

TEST_F(RelativeCmd, MadeRelativeAfterTheRegistrationGetsTheDumpButNoReporter) {
  ASSERT_TRUE(server_.Start());
  HostTable host(kHostPid, kHostVid, reporter_, kHostPara, dump_dir_);
  ASSERT_TRUE(host.filled);
  CrashServerClient client(&host.table, MiniDumpNormal);
  UniqueHandle pipe(client.OpenServerPipe());
  ASSERT_TRUE(pipe && client.RegisterWithServer(pipe.Get()));
  pipe.Reset();
  ASSERT_TRUE(CopyText(host.entries[kCmdIndex].value, kValueUnits, kRelativeReporter));

  TestException exception(EXCEPTION_ACCESS_VIOLATION);
  EXPECT_TRUE(client.RequestServerDump(&exception.pointers, nullptr));
  EXPECT_EQ(1u, ListFiles(dump_dir_).size());
  EXPECT_TRUE(server_.WaitForLogLines("no bug reporter for process " +
                                          std::to_string(GetCurrentProcessId()) + ": its CMD " +
                                          Narrow(kRelativeReporter) + " is no absolute path",
                                      1));
  EXPECT_EQ(0u, server_.CountLogLines("bug reporter started"));
  EXPECT_TRUE(Records().empty());
}

}  // namespace
}  // namespace test
}  // namespace crash
