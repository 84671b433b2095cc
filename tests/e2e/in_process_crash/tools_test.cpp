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

struct SampleHostCase {
  const char* name;
  std::vector<std::wstring> arguments;
  DWORD exit_code;
  size_t dumps;
};

// The sample host's own codes never pass for a crash's: 3 is abort()'s.
TEST_F(InProcessTest, SampleHostEndsWithTheCrashsCodeOrOneOfItsOwn) {
  const SampleHostCase cases[] = {
      {"abort", {L"--crash", L"abort", L"--no-cmd"}, 3, 1},
      {"no library", {L"--dll", scratch_.Child(L"no such library.dll")}, 7, 0},
      {"no entry points", {L"--dll", BinDir() + L"\\echo_args.exe"}, 4, 0},
  };
  for (const SampleHostCase& c : cases) {
    const std::wstring dump_dir = scratch_.Child(Wide(c.name));
    std::vector<std::wstring> line = {BinDir() + L"\\sample_host.exe", L"--dmpdir", dump_dir};
    line.insert(line.end(), c.arguments.begin(), c.arguments.end());
    const ProcessOutcome outcome = RunProcess(JoinCommandLine(line), {}, kToolTimeoutMs);
    EXPECT_TRUE(outcome.finished) << c.name;
    EXPECT_EQ(c.exit_code, outcome.exit_code) << c.name;
    size_t dumps = 0;
    for (const std::wstring& file : ListFiles(dump_dir)) {
      if (file.size() > 4 && file.compare(file.size() - 4, 4, L".dmp") == 0) ++dumps;
    }
    EXPECT_EQ(c.dumps, dumps) << c.name;
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
