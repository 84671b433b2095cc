// Faults of the surroundings: dump directories that cannot be, paths at
// and just past the longest a dump path may be, and bug reporters that
// cannot be started. No dump where none can be written, a whole one where
// it can, and the process always ends by itself with the crash's code.
#include "stress_fixture.h"

namespace crash {
namespace test {
namespace {

// The dump's name for the fixture's number and a one-unit version:
// "4711_v_" + 17 digits + ".dmp".
constexpr wchar_t kShortVid[] = L"v";
constexpr size_t kShortDumpNameUnits = 28;
constexpr size_t kLongestDumpPathUnits = 259;

// `base` extended by directory names of at most 40 units to exactly `units`
// units (at least two more than `base`).
std::wstring PathOfLength(std::wstring base, size_t units) {
  constexpr size_t kPieceUnits = 40;
  while (base.size() < units) {
    size_t left = units - base.size() - 1;  // after the backslash
    size_t piece = left < kPieceUnits ? left : kPieceUnits;
    // Never leave a single unit, which could only be a lone backslash.
    if (left - piece == 1) --piece;
    base += L'\\';
    base.append(piece, L'p');
  }
  return base;
}

TEST_F(StressTest, DumpDirectoryThatCannotBeLeavesNoDump) {
  const wchar_t drive = UnmappedDrive();
  ASSERT_NE(0, drive) << "every drive letter is in use";
  const std::wstring file = scratch_.Child(L"a file");
  ASSERT_TRUE(WriteWholeFile(file, "stays as it is"));
  struct Case {
    const char* what;
    std::wstring dir;
  };
  const Case cases[] = {
      {"on a drive that does not exist", std::wstring(1, drive) + L":\\dumps"},
      {"a file", file},
      {"below a file", file + L"\\dumps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrashHostLaunch launch = Launch(kCrashHost, L"av-main", {L"--dmpdir", c.dir});
    launch.dump_dir.clear();
    CrashHostRun run = RunCrashHost(scratch_, launch);
    ExpectNoDump(run, kAccessViolation);
    EXPECT_EQ("stays as it is", ReadWholeFile(file).value_or("(unreadable)"));
    EXPECT_TRUE(ListFiles(c.dir).empty());
  }
  EXPECT_FALSE(DirectoryExists(std::wstring(1, drive) + L":\\"));
}

// On Windows the read-only attribute of a directory does not keep files
// out of it; the dump is written as into any other directory.
TEST_F(StressTest, DumpDirectoryMarkedReadOnlyStillTakesTheDump) {
  ASSERT_TRUE(CreateDirectoryW(dump_dir_.c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesW(dump_dir_.c_str(), FILE_ATTRIBUTE_READONLY));
  const DWORD attributes = GetFileAttributesW(dump_dir_.c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  RecordProperty("read_only_kept", (attributes & FILE_ATTRIBUTE_READONLY) ? "yes" : "no");

  CrashHostRun run = RunCrashHost(scratch_, Launch(kCrashHost, L"av-main"));
  SetFileAttributesW(dump_dir_.c_str(), FILE_ATTRIBUTE_NORMAL);
  ExpectOneSoundDump(run, kAccessViolation, run.ReportedNumbers(crash_host::kCrashThread));
}

TEST_F(StressTest, DumpPathOfTheLongestLengthIsWrittenAndOneUnitMoreIsNot) {
  struct Case {
    size_t path_units;
    bool dumped;
  };
  const Case cases[] = {{kLongestDumpPathUnits, true}, {kLongestDumpPathUnits + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path_units);
    const size_t dir_units = c.path_units - 1 - kShortDumpNameUnits;
    dump_dir_ = PathOfLength(scratch_.Child(std::to_wstring(c.path_units)), dir_units);
    ASSERT_EQ(dir_units, dump_dir_.size());
    size_t runs_before = ReporterRuns();
    CrashHostRun run =
        RunCrashHost(scratch_, Launch(kCrashHost, L"av-main", {L"--vid", kShortVid}));
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    if (!c.dumped) {
      EXPECT_TRUE(run.dump_files.empty());
      // A path that does not fit is never begun: not even its directories.
      EXPECT_FALSE(DirectoryExists(scratch_.Child(std::to_wstring(c.path_units))));
      EXPECT_EQ(runs_before, ReporterRuns());
      EXPECT_FALSE(run.record);
      continue;
    }
    ASSERT_EQ(1u, run.dump_files.size());
    const std::wstring path = dump_dir_ + L"\\" + run.dump_files[0];
    EXPECT_EQ(c.path_units, path.size());
    std::optional<DumpContents> dump = ReadDump(path);
    ASSERT_TRUE(dump && dump->exception);
    EXPECT_EQ(runs_before + 1, ReporterRuns());
    ASSERT_TRUE(run.record);
    EXPECT_NE(std::wstring::npos, run.record->find(L"\"dmpfile=" + path + L"\""));
  }
}

// The dump is made before the reporter is started, so it stays and the
// crash counts as dumped whatever becomes of the reporter.
TEST_F(StressTest, ReporterThatCannotBeStartedLeavesTheDumpInPlace) {
  const std::wstring text_exe = scratch_.Child(L"not a program.exe");
  ASSERT_TRUE(WriteWholeFile(text_exe, "echo this is text, not a program\r\n"));
  const std::wstring directory_exe = scratch_.Child(L"a directory.exe");
  ASSERT_TRUE(CreateDirectoryW(directory_exe.c_str(), nullptr));
  struct Case {
    const char* what;
    std::vector<std::wstring> options;
  };
  const Case cases[] = {
      {"missing", {L"--cmd", scratch_.Child(L"no such reporter.exe")}},
      {"a text file", {L"--cmd", text_exe}},
      {"a directory", {L"--cmd", directory_exe}},
      {"on a drive that does not exist",
       {L"--cmd", std::wstring(1, UnmappedDrive()) + L":\\reporter.exe"}},
      {"none given", {L"--no-cmd"}},
  };
  const std::wstring base_dir = dump_dir_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dump_dir_ = base_dir + L"_" + std::to_wstring(&c - cases);
    CrashHostRun run = RunCrashHost(scratch_, Launch(kCrashHost, L"av-main", c.options));
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    ASSERT_EQ(1u, run.dump_files.size());
    std::optional<DumpContents> dump = ReadDump(dump_dir_ + L"\\" + run.dump_files[0]);
    ASSERT_TRUE(dump && dump->exception);
    EXPECT_EQ(run.ReportedNumber(crash_host::kCrashThread), dump->exception->thread_id);
    EXPECT_FALSE(run.record);
  }
  EXPECT_EQ(0u, ReporterRuns());
}

}  // namespace
}  // namespace test
}  // namespace crash
