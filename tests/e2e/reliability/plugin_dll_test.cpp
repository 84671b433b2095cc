// A plugin that sets the module up in its DLL_PROCESS_ATTACH and tears it
// down in its DLL_PROCESS_DETACH, loaded and freed by a real host: both run
// under the loader lock, where no thread can start or end. With and
// without the crash server listening, the plugin's load returns within the
// registration's bounds, its FreeLibrary returns at once, and a crash after
// the load is dumped (by the server when the host registered).
#include "plugin_protocol.h"
#include "server_fixture.h"

namespace crash {
namespace test {
namespace {

// The most a registration may take: two waits for a busy pipe and the
// three steps of the exchange.
constexpr DWORD kRegistrationBoundMs =
    kPipeOpenAttempts * kPipeBusyWaitMs + 3 * kRegistrationStepTimeoutMs;
// Far below the handler thread's 10 s stop bound, far above what ending an
// idle thread takes.
constexpr DWORD kPromptTeardownMs = 2000;

class PluginDll : public HostsAndServer {
 protected:
  CrashHostLaunch PluginLaunch(const wchar_t* kind) const {
    return Launch(kCrashHost, kind, {L"--plugin", BinDir() + L"\\" + plugin_dll::kLibraryName});
  }

  // Starts the server or makes sure nobody serves the pipe.
  void Serve(bool with_server) {
    if (with_server) {
      ASSERT_TRUE(server_.Start());
    } else {
      server_.Kill();
      ASSERT_TRUE(PipeNameIsFree());
    }
  }
};

const char* Road(bool with_server) { return with_server ? "with a server" : "without a server"; }

TEST_F(PluginDll, SetUpInAttachAndTeardownInDetachReturnWithinTheirBounds) {
  for (bool with_server : {false, true}) {
    SCOPED_TRACE(Road(with_server));
    Serve(with_server);
    const CrashHostRun run = RunCrashHost(scratch_, PluginLaunch(L"none"));
    ASSERT_TRUE(run.process.finished) << "the plugin's load or unload did not return";
    EXPECT_EQ(crash_host::kExitFinished, run.process.exit_code);
    EXPECT_EQ("0", run.Reported(crash_host::kInitResult));
    const unsigned long load_ms = run.ReportedNumber(crash_host::kPluginLoadMs);
    const unsigned long free_ms = run.ReportedNumber(crash_host::kPluginFreeMs);
    std::printf("%s: LoadLibraryW %lu ms (InitCrashModule in DllMain %lu ms), FreeLibrary %lu ms\n",
                Road(with_server), load_ms, run.ReportedNumber(crash_host::kPluginSetUpMs),
                free_ms);
    EXPECT_EQ(1u, run.report.count(crash_host::kPluginFreeMs));
    EXPECT_LT(load_ms, kRegistrationBoundMs);
    EXPECT_LT(free_ms, kPromptTeardownMs);
    if (with_server) {
      EXPECT_TRUE(server_.WaitForLogLines(RegisteredLine(run.process.process_id), 1));
    }
    server_.Kill();
  }
}

TEST_F(PluginDll, ACrashAfterSetUpInAttachIsDumped) {
  for (bool with_server : {false, true}) {
    SCOPED_TRACE(Road(with_server));
    dump_dir_ = scratch_.Child(with_server ? L"server dumps" : L"own dumps");
    Serve(with_server);
    const CrashHostRun run = RunCrashHost(scratch_, PluginLaunch(L"av-worker"));
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    EXPECT_EQ("0", run.Reported(crash_host::kInitResult));
    ASSERT_EQ(1u, run.dump_files.size());
    std::optional<DumpContents> dump = ReadDump(DumpPath(run.dump_files[0]));
    ASSERT_TRUE(dump && dump->exception);
    const uint32_t crash_thread = run.ReportedNumber(crash_host::kCrashThread);
    EXPECT_EQ(crash_thread, dump->exception->thread_id);
    EXPECT_TRUE(dump->HasModule(plugin_dll::kLibraryName));
    // Without a server, the module's own handler thread, created in DllMain
    // and started once the loader lock was free, wrote it.
    ExpectHandlerInfo(*dump, crash_thread,
                      with_server ? WrittenBy::kServer : WrittenBy::kModule);
    if (with_server) {
      EXPECT_TRUE(server_.WaitForLogLines(RegisteredLine(run.process.process_id), 1));
      EXPECT_EQ(1u, WaitForRecords(1).size());
    } else {
      EXPECT_TRUE(run.record.has_value());
    }
    server_.Kill();
  }
}

// Set-up and teardown inside one DLL_PROCESS_ATTACH: the handler thread
// was created but cannot have started, and is ended where it waits.
TEST_F(PluginDll, TeardownInTheSameAttachEndsTheHandlerThreadThatNeverStarted) {
  Serve(false);
  CrashHostLaunch launch = PluginLaunch(L"none");
  launch.environment.emplace_back(plugin_dll::kCycleInAttachVariable, L"1");
  const CrashHostRun run = RunCrashHost(scratch_, launch);
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(crash_host::kExitFinished, run.process.exit_code);
  const unsigned long load_ms = run.ReportedNumber(crash_host::kPluginLoadMs);
  std::printf("set-up and teardown in one attach: LoadLibraryW %lu ms\n", load_ms);
  EXPECT_LT(load_ms, kPromptTeardownMs);
  EXPECT_TRUE(ListFiles(dump_dir_).empty());
}

}  // namespace
}  // namespace test
}  // namespace crash
