// Generated values that a dump can carry, end to end: the number and the
// version reach the dump's name, and every value reaches the bug reporter's
// command line unit for unit (the extra parameters with any unit at all:
// unpaired surrogates, quotes, backslashes, control units). STRESS_INPUT_SEED
// repeats a run (its seed is printed); STRESS_E2E_INPUT_CASES sets how many
// hosts crash.
#include <iostream>

#include "generated_input.h"
#include "hex_text.h"
#include "stress_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr int kDefaultCases = 4;
constexpr size_t kMaxNameUnits = 24;

// Units a Windows file name may hold: no control units, none of \/:*?"<>|,
// and surrogates only in pairs.
bool FitsAFileName(wchar_t unit) {
  if (unit < 0x20) return false;
  if (unit >= 0xD800 && unit < 0xE000) return false;
  return std::wstring(L"\\/:*?\"<>|").find(unit) == std::wstring::npos;
}

std::wstring FileNameText(stress_input::Random& random, size_t length) {
  std::wstring text;
  while (text.size() < length) {
    if (random.Percent(10)) {
      text += static_cast<wchar_t>(0xD800 + random.Below(0x400));
      text += static_cast<wchar_t>(0xDC00 + random.Below(0x400));
      continue;
    }
    wchar_t unit = stress_input::Unit(random);
    if (FitsAFileName(unit)) text += unit;
  }
  return text;
}

// Any units but zero, as many as a value may hold.
std::wstring AnyText(stress_input::Random& random, size_t length) {
  std::wstring text;
  for (size_t i = 0; i < length; ++i) text += stress_input::Unit(random);
  return text;
}

int32_t NonzeroPid(stress_input::Random& random) {
  for (;;) {
    int32_t pid = stress_input::Pid(random);
    if (pid != 0) return pid;
  }
}

TEST_F(StressTest, GeneratedValuesReachTheDumpNameAndTheReporterUnchanged) {
  const uint64_t seed = stress_input::SeedFromEnvironment();
  const int cases = CountFromEnvironment("STRESS_E2E_INPUT_CASES", kDefaultCases);
  std::cout << "STRESS_INPUT_SEED=" << seed << " STRESS_E2E_INPUT_CASES=" << cases << std::endl;
  RecordProperty("seed", std::to_string(seed));
  stress_input::Random random(seed);

  for (int i = 0; i < cases; ++i) {
    const int32_t pid = NonzeroPid(random);
    // A name piece may be empty. A directory name ends in neither a blank
    // nor a dot, which the system would drop.
    const std::wstring vid = FileNameText(random, random.Below(kMaxNameUnits + 1));
    const std::wstring dir = scratch_.Child(
        std::to_wstring(i) + L" " + FileNameText(random, random.Below(kMaxNameUnits)) + L"_");
    const std::wstring reporter_dir = scratch_.Child(
        L"r" + std::to_wstring(i) + L" " + FileNameText(random, kMaxNameUnits / 2) + L"_");
    const std::wstring para = random.Percent(20)
                                  ? std::wstring()
                                  : AnyText(random, random.Below(stress_input::kMaxTextUnits + 1));
    const std::wstring cmd = reporter_dir + L"\\" + kRecordingReporter;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(i) + ":\n pid " +
                 std::to_string(pid) + "\n vid " + stress_input::Describe(vid) + "\n para " +
                 stress_input::Describe(para) + "\n dmpdir " + stress_input::Describe(dir) +
                 "\n cmd " + stress_input::Describe(cmd));
    ASSERT_TRUE(CreateDirectoryW(reporter_dir.c_str(), nullptr)) << "error " << GetLastError();
    ASSERT_TRUE(CopyFileW(reporter_.c_str(), cmd.c_str(), TRUE)) << "error " << GetLastError();

    dump_dir_ = dir;
    size_t runs_before = ReporterRuns();
    CrashHostLaunch launch = Launch(kCrashHost, L"av-main");
    launch.arguments = {L"--hex",
                        L"--pid",
                        std::to_wstring(static_cast<long long>(pid)),
                        L"--vid",
                        crash_host::HexText(vid),
                        L"--cmd",
                        crash_host::HexText(cmd),
                        L"--para",
                        crash_host::HexText(para),
                        L"--dmpdir",
                        crash_host::HexText(dir),
                        L"--crash",
                        L"av-main"};
    CrashHostRun run = RunCrashHost(scratch_, launch);

    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    ASSERT_EQ(1u, run.dump_files.size());
    const std::wstring name = run.dump_files[0];
    const std::wstring prefix = std::to_wstring(static_cast<long long>(pid)) + L"_" + vid + L"_";
    ASSERT_EQ(prefix.size() + 17 + 4, name.size());
    EXPECT_EQ(prefix, name.substr(0, prefix.size()));
    EXPECT_EQ(L".dmp", name.substr(name.size() - 4));
    std::optional<DumpContents> dump = ReadDump(dir + L"\\" + name);
    ASSERT_TRUE(dump && dump->exception);
    EXPECT_EQ(runs_before + 1, ReporterRuns());
    ASSERT_TRUE(run.record);
    std::wstring expected = L"\"" + cmd + L"\"  pid=" +
                            std::to_wstring(static_cast<long long>(pid)) + L" version=" + vid +
                            L" \"dmpfile=" + dir + L"\\" + name + L"\"";
    if (!para.empty()) expected += L" " + para + L" ";
    EXPECT_EQ(expected, *run.record) << "received " << stress_input::Describe(*run.record);
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
