// A server that stops while dumps are being written finishes them first:
// no dump is cut, and nothing cut is left under a dump's name.
#include "server_fixture.h"
#include "server_logic.h"

namespace crash {
namespace test {
namespace {

constexpr int kHosts = 4;
constexpr DWORD kServerExitMs = 30000;

bool EndsWith(const std::wstring& name, const wchar_t* extension) {
  const std::wstring tail(extension);
  return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// With --once the server stops after the first dump, while the others that
// crashed with it are still being written or waiting for the writer.
TEST_F(HostsAndServer, AStopLetsTheDumpsInProgressFinishWhole) {
  ASSERT_TRUE(server_.Start(L"--once"));
  WaitingHosts hosts(scratch_);
  ASSERT_TRUE(hosts.ok());
  for (int i = 0; i < kHosts; ++i) hosts.Start(Launch(kCrashHost, L"av-worker"));
  ASSERT_TRUE(server_.WaitForLogLines("registered process ", kHosts)) << server_.Log();
  hosts.Release();
  const std::vector<TimedHostRun> runs = hosts.Finish();
  EXPECT_EQ(static_cast<DWORD>(server::kExitOk), server_.WaitForExit(kServerExitMs));

  const std::vector<std::wstring> files = ListFiles(dump_dir_);
  size_t dumps = 0;
  for (const std::wstring& name : files) {
    EXPECT_FALSE(EndsWith(name, L".tmp")) << "an unfinished dump is left: " << Narrow(name);
    if (!EndsWith(name, L".dmp")) continue;
    ++dumps;
    std::optional<DumpContents> dump = ReadDump(DumpPath(name));
    ASSERT_TRUE(dump) << "a cut dump under a dump's name: " << Narrow(name);
    ASSERT_TRUE(dump->exception) << Narrow(name);
    EXPECT_EQ(kAccessViolation, dump->exception->code);
  }
  // Every host crashed before the stop, so every one is dumped.
  EXPECT_EQ(static_cast<size_t>(kHosts), dumps) << server_.Log();
  for (const TimedHostRun& timed : runs) {
    ASSERT_TRUE(timed.run.process.finished);
    EXPECT_EQ(kAccessViolation, timed.run.process.exit_code);
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
