// The shipped tools on a real crash: the sample reporter as the module's
// bug reporter, and the inspector on the dump it names.
#include "inprocess_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr wchar_t kSampleReporter[] = L"sample_reporter.exe";
constexpr wchar_t kInspector[] = L"dump_inspector.exe";
constexpr DWORD kToolTimeoutMs = 30000;

DWORD RunTool(const std::wstring& program, const std::wstring& argument) {
  ProcessOutcome outcome =
      RunProcess(JoinCommandLine({BinDir() + L"\\" + program, argument}), {}, kToolTimeoutMs);
  EXPECT_TRUE(outcome.finished);
  return outcome.exit_code;
}

TEST_F(InProcessTest, SampleReporterAndInspectorReadTheDumpOfACrash) {
  // The host's own run ends only after its reporter has (see RunCrashHost).
  CrashHostRun run = RunCrashHost(
      scratch_, Launch(kCrashHost, L"av-main", {L"--cmd", BinDir() + L"\\" + kSampleReporter}));
  ASSERT_TRUE(run.process.finished);
  // The dump and the reporter's account next to it.
  ASSERT_EQ(2u, run.dump_files.size());
  std::wstring dump = DumpPath(run.dump_files[0]);
  EXPECT_EQ(run.dump_files[0] + L".report.txt", run.dump_files[1]);

  std::optional<std::string> report = ReadWholeFile(dump + L".report.txt");
  ASSERT_TRUE(report);
  const std::string expected_lines[] = {
      "pid=" + Narrow(kHostPidText) + "\n",
      "version=" + Narrow(kHostVid) + "\n",
      "dmpfile=" + Narrow(dump) + "\n",
      "rest: [" + Narrow(kHostPara) + " ]\n",
      "exception: 0xC0000005 EXCEPTION_ACCESS_VIOLATION at ",
      "crashing thread: " + run.Reported(crash_host::kCrashThread) + "\n",
      "handler info: flags 0x3, ",
      "assertion: none\n",
  };
  for (const std::string& line : expected_lines) {
    EXPECT_NE(std::string::npos, report->find(line)) << line << "in\n" << *report;
  }

  EXPECT_EQ(0u, RunTool(kInspector, dump));
  EXPECT_NE(0u, RunTool(kInspector, dump + L".report.txt"));
  EXPECT_NE(0u, RunTool(kInspector, scratch_.Child(L"no such dump.dmp")));
}

}  // namespace
}  // namespace test
}  // namespace crash
