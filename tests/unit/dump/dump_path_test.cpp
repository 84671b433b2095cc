/*
 * Checks how a crash's time and client table become the place of the dump file on disk. A UTC time
 * is formatted to an id, the id is joined with a directory and two table values to a path, and the
 * path is split so that the directories above the file can be created. Functions that can refuse
 * their input answer false, and the tests then also look at what the refused call left in the
 * caller's buffer. The directory tests touch the real file system, mostly below a TempDir.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dump/dump_name.h"
#include "dump/dump_writer.h"
#include "test_files.h"
#include "utc_time.h"

namespace crash {
namespace {

using crash::test::DirectoryExists;
using crash::test::FileExists;
using crash::test::TempDir;

using crash::test::Utc;

// Five of the fields have one digit and the milliseconds have two, so a lost leading zero shows in
// the id. No two fields are equal, so swapped ones show as well.
const SYSTEMTIME kSetUpTime = Utc(2024, 3, 5, 7, 8, 9, 45);
constexpr wchar_t kSetUpId[] = L"20240305070809045";

TEST(DumpId, FormatsTheUtcTimeToTheMillisecond) {
  // With a four-digit year an id has 4 + 5 * 2 + 3 = 17 units. Four is only the least width of the
  // year, filled with a space: 999 gives an id that starts with a blank, and 30827, the last year
  // a SYSTEMTIME can hold, gives 18 units.
  struct Case {
    SYSTEMTIME utc;
    const wchar_t* expected;
  } cases[] = {
      {kSetUpTime, kSetUpId},
      {Utc(2024, 12, 31, 23, 59, 59, 999), L"20241231235959999"},
      {Utc(30827, 12, 31, 23, 59, 59, 999), L"308271231235959999"},
      {Utc(999, 1, 2, 3, 4, 5, 6), L" 9990102030405006"},
  };
  for (const Case& c : cases) {
    wchar_t id[kDumpIdUnits];
    EXPECT_TRUE(FormatDumpId(c.utc, id));
    EXPECT_STREQ(c.expected, id);
  }
}

TEST(DumpId, IsEmptyForFieldsThatWouldNotFit) {
  wchar_t id[kDumpIdUnits];
  // Seven fields of five digits would take 35 units. The buffer is not initialised, so the empty
  // string expected next must have been written by the refusing call.
  EXPECT_FALSE(FormatDumpId(Utc(65535, 65535, 65535, 65535, 65535, 65535, 65535), id));
  EXPECT_STREQ(L"", id);
}

TEST(DumpFilePath, JoinsDirectoryPidVidAndId) {
  wchar_t path[kPathUnits];
  ASSERT_TRUE(ComposeDumpFilePath(L"D:\\CrashDumps\\App", L"4711", L"3.2.1", kSetUpId, path));
  EXPECT_STREQ(L"D:\\CrashDumps\\App\\4711_3.2.1_20240305070809045.dmp", path);
}

TEST(DumpFilePath, UnitsNoFileNameCanHoldBecomeUnderscoresInPidAndVid) {
  struct Case {
    std::wstring pid;
    std::wstring vid;
    const wchar_t* expected_name;
  };
  const Case cases[] = {
      {L"7", L"2.5/beta", L"7_2.5_beta_"},
      {L"7", L"1.0 \"rc\"", L"7_1.0 _rc__"},
      {L"7", L"x*y?<>|:", L"7_x_y______"},
      {L"7", L"a\\b", L"7_a_b_"},
      {L"7", L"\\..\\..\\up", L"7__.._.._up_"},
      {L"7", std::wstring(L"t\tab\x01"), L"7_t_ab__"},
      // A pair stays; a lone half of one does not.
      {L"7", std::wstring(L"\xD83D\xDE00"), L"7_\xD83D\xDE00_"},
      {L"7", std::wstring(L"a\xD83D" L"b"), L"7_a_b_"},
      {L"7", std::wstring(L"a\xDE00"), L"7_a__"},
      {L"-1/2", L"v", L"-1_2_v_"},
  };
  for (const Case& c : cases) {
    wchar_t path[kPathUnits];
    ASSERT_TRUE(ComposeDumpFilePath(L"D:\\d", c.pid.c_str(), c.vid.c_str(), kSetUpId, path));
    EXPECT_EQ(std::wstring(L"D:\\d\\") + c.expected_name + kSetUpId + L".dmp", path);
  }
}

TEST(DumpFilePath, FitsExactly259UnitsAndIsEmptyBeyond) {
  // "\1_v_" + 17-unit id + ".dmp" add 26 units to the directory.
  const std::wstring fits_dir = L"D:\\" + std::wstring(259 - 26 - 3, L'd');
  wchar_t path[kPathUnits];
  ASSERT_TRUE(ComposeDumpFilePath(fits_dir.c_str(), L"1", L"v", kSetUpId, path));
  EXPECT_EQ(259u, wcslen(path));

  const std::wstring long_dir = fits_dir + L"d";
  // The buffer still holds the 259 units of the call before, so this also shows that a path one
  // unit too long clears the old text instead of leaving it.
  EXPECT_FALSE(ComposeDumpFilePath(long_dir.c_str(), L"1", L"v", kSetUpId, path));
  EXPECT_STREQ(L"", path);
}

using Row = std::pair<const wchar_t*, std::wstring>;
std::vector<ClientInfoEntry> Table(std::initializer_list<Row> rows) {
  std::vector<ClientInfoEntry> entries;
  for (const auto& row : rows) {
    ClientInfoEntry entry = {};
    // The entry is zeroed and one unit less than the limit is copied, so the text stays terminated
    // even when it is cut; wcsncpy adds no terminator to text that fills its count.
    wcsncpy(entry.name, row.first, kNameUnits - 1);
    wcsncpy(entry.value, row.second.c_str(), kValueUnits - 1);
    entries.push_back(entry);
  }
  return entries;
}

// A repeated PID takes the later value, and neither "pid" nor "PID " with a trailing space counts
// as PID. An absent PID or VID leaves its place empty but keeps the underscores, as in 7__
// followed by the id. DMPDIR is taken as it stands: a trailing backslash gives a doubled one in
// the path.
TEST(ComputeDumpPath, TakesTheLastMatchOfEachExactName) {
  struct Case {
    std::vector<ClientInfoEntry> table;
    const wchar_t* expected;
  } cases[] = {
      {Table({{L"PID", L"4711"}, {L"VID", L"3.2.1"}, {L"CMD", L"r.exe"},
              {L"DMPDIR", L"D:\\CrashDumps\\App"}}),
       L"D:\\CrashDumps\\App\\4711_3.2.1_20240305070809045.dmp"},
      {Table({{L"PID", L"1"}, {L"VID", L"v"}, {L"PID", L"2"}, {L"DMPDIR", L"D:\\d"}}),
       L"D:\\d\\2_v_20240305070809045.dmp"},
      {Table({{L"pid", L"1"}, {L"PID ", L"2"}, {L"VID", L"v"}, {L"DMPDIR", L"D:\\d"}}),
       L"D:\\d\\_v_20240305070809045.dmp"},
      {Table({{L"PID", L"7"}, {L"VID", L""}, {L"DMPDIR", L"D:\\d"}}),
       L"D:\\d\\7__20240305070809045.dmp"},
      {Table({{L"PID", L"7"}, {L"DMPDIR", L"D:\\d\\"}}), L"D:\\d\\\\7__20240305070809045.dmp"},
      {Table({{L"PID", L"7"}, {L"DMPDIR", L"E:"}}), L"E:\\7__20240305070809045.dmp"},
  };
  for (Case& c : cases) {
    DumpLocation location;
    ComputeDumpPath(location, c.table.data(), static_cast<int32_t>(c.table.size()), kSetUpTime);
    EXPECT_STREQ(c.expected, location.file_path_text());
    // Both sides are pointers, so this compares addresses: the text accessors must return the
    // location's own buffers, not copies.
    EXPECT_EQ(location.dump_file_path, location.file_path_text());
    EXPECT_EQ(location.dump_id, location.id_text());
    EXPECT_STREQ(kSetUpId, location.id_text());
    EXPECT_EQ(location.dump_dir, location.dir_text());
  }
}

TEST(ComputeDumpPath, KeepsTheSetUpDirectoryWithoutANonEmptyDmpdir) {
  const std::vector<ClientInfoEntry> tables[] = {
      Table({{L"PID", L"4711"}, {L"VID", L"3.2.1"}, {L"DMPDIR", L""}}),
      Table({{L"PID", L"4711"}, {L"VID", L"3.2.1"}}),
  };
  for (const auto& table : tables) {
    DumpLocation location;
    // Set before the call, as the directory to fall back on. An empty DMPDIR must count like an
    // absent one, or the path would start at the root of the current drive.
    wcscpy(location.dump_dir, L"C:\\set\\up");
    ComputeDumpPath(location, table.data(), static_cast<int32_t>(table.size()), kSetUpTime);
    EXPECT_STREQ(L"C:\\set\\up", location.dir_text());
    EXPECT_EQ(location.dump_dir, location.dir_text());
    EXPECT_STREQ(L"C:\\set\\up\\4711_3.2.1_20240305070809045.dmp", location.file_path_text());
  }
}

TEST(ComputeDumpPath, LeavesAPathThatDoesNotFitEmpty) {
  // As given, the parts come to 255 + 1 + 11 + 1 + 255 + 1 + 17 + 4 = 545 units, far over 259.
  // Only the file path is emptied; the id is still filled in.
  const auto table = Table({{L"PID", L"-2147483648"},
                            {L"VID", std::wstring(255, L'v')},
                            {L"DMPDIR", L"D:\\" + std::wstring(252, L'd')}});
  DumpLocation location;
  ComputeDumpPath(location, table.data(), static_cast<int32_t>(table.size()), kSetUpTime);
  EXPECT_EQ(location.dump_file_path, location.file_path_text());
  EXPECT_STREQ(L"", location.file_path_text());
  EXPECT_STREQ(kSetUpId, location.id_text());
}

// Turns the start and length pairs, which refer into the path, into strings that can be compared.
std::vector<std::wstring> Pieces(const wchar_t* path) {
  PathPieces pieces;
  EXPECT_TRUE(SplitPath(path, pieces));
  std::vector<std::wstring> texts;
  for (size_t i = 0; i < pieces.count; ++i) {
    texts.emplace_back(path + pieces.items[i].start, pieces.items[i].length);
  }
  return texts;
}

TEST(SplitPath, DropsEmptyRunsButKeepsTheLastPiece) {
  struct Case {
    const wchar_t* path;
    std::vector<std::wstring> expected;
  } cases[] = {
      {L"D:\\CrashDumps\\App\\f.dmp", {L"D:", L"CrashDumps", L"App", L"f.dmp"}},
      {L"D:\\a\\\\f.dmp", {L"D:", L"a", L"f.dmp"}},
      {L"\\a\\b", {L"a", L"b"}},
      {L"a\\", {L"a", L""}},
      {L"\\\\", {L""}},
      {L"abc", {L"abc"}},
      {L"", {L""}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Pieces(c.path)) << c.path;
}

TEST(SplitPath, TakesAnyPathThatFits259UnitsAndRefusesLonger) {
  std::wstring densest;
  while (densest.size() < 258) densest += L"a\\";
  // 129 pairs of a letter and a backslash make 258 units, and this letter makes 259 units in 130
  // pieces, the most a path of that length can have.
  densest += L"a";
  ASSERT_EQ(259u, densest.size());
  EXPECT_EQ(130u, Pieces(densest.c_str()).size());

  PathPieces pieces;
  EXPECT_FALSE(SplitPath((densest + L"a").c_str(), pieces));
  // A refused path must report no pieces, so that a loop over them does nothing.
  EXPECT_EQ(0u, pieces.count);
}

TEST(CreateDumpDirectories, CreatesEveryMissingLevelButNotTheFile) {
  const wchar_t* relatives[] = {L"a\\b\\c\\f.dmp", L"a\\\\b\\c\\\\f.dmp", L"a\\b\\c\\"};
  for (const wchar_t* relative : relatives) {
    // A fresh folder for each path, or the directories made for the first would hide a failure
    // with the next. The third path ends in a backslash: its last piece is empty, so c counts as a
    // directory and is created.
    TempDir dir;
    EXPECT_TRUE(CreateDumpDirectories(dir.Child(relative).c_str())) << relative;
    EXPECT_TRUE(DirectoryExists(dir.Child(L"a\\b\\c"))) << relative;
    EXPECT_FALSE(test::PathExists(dir.Child(L"a\\b\\c\\f.dmp"))) << relative;
  }
}

TEST(CreateDumpDirectories, SucceedsWhenEveryDirectoryExists) {
  TempDir dir;
  ASSERT_TRUE(CreateDirectoryW(dir.Child(L"a").c_str(), nullptr));
  EXPECT_TRUE(CreateDumpDirectories(dir.Child(L"a\\f.dmp").c_str()));
  EXPECT_TRUE(DirectoryExists(dir.Child(L"a")));
}

// A name that already exists is passed over without asking whether it is a directory, so success
// here does not promise that the file can be created below it.
TEST(CreateDumpDirectories, PassesOverAFileInTheLastDirectorysPlace) {
  TempDir dir;
  ASSERT_TRUE(test::WriteWholeFile(dir.Child(L"a"), "file"));
  EXPECT_TRUE(CreateDumpDirectories(dir.Child(L"a\\f.dmp").c_str()));
  EXPECT_TRUE(FileExists(dir.Child(L"a")));
}

TEST(CreateDumpDirectories, StopsBelowAFileInAMiddleDirectorysPlace) {
  TempDir dir;
  ASSERT_TRUE(test::WriteWholeFile(dir.Child(L"a"), "file"));
  // The file a is passed over as existing, but a\b cannot be created below a file, and that
  // failure ends the call.
  EXPECT_FALSE(CreateDumpDirectories(dir.Child(L"a\\b\\c\\f.dmp").c_str()));
  EXPECT_TRUE(FileExists(dir.Child(L"a")));
}

TEST(CreateDumpDirectories, PassesOverABareDriveAndFailsBelowAMissingOne) {
  const wchar_t drive = test::UnmappedDrive();
  ASSERT_NE(0, drive);
  const std::wstring root = std::wstring(1, drive) + L":";
  // No directory stands between the drive and the file name, so nothing has to be created and the
  // call succeeds even though the drive does not exist. The last case needs \a on that drive and
  // fails.
  EXPECT_TRUE(CreateDumpDirectories((root + L"\\f.dmp").c_str()));
  EXPECT_TRUE(CreateDumpDirectories(root.c_str()));
  EXPECT_FALSE(CreateDumpDirectories((root + L"\\a\\f.dmp").c_str()));
}

TEST(DumpDirectory, OnlyAnAbsoluteDrivePathIsADirectoryAnotherProcessCanServe) {
  // A letter, a colon and a backslash are all required. C:name depends on the current directory a
  // process has on that drive, so two processes could take it for different places. Null is
  // allowed and answers false.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"C:\\dumps", true},    {L"z:\\", true},       {L"C:drive relative", false},
      {L"relative\\dumps", false}, {L"\\\\server\\share", false}, {L"1:\\x", false},
      {L"", false},             {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbsoluteDrivePath(c.first), c.second);
}

// The step must carry through the calendar: the last millisecond of 2024 leads to January 1, 2025,
// and that of February 28, 2024 leads to the 29th, as 2024 is a leap year.
TEST(DumpName, ATakenNameMovesOnByOneMillisecondAcrossEveryBoundary) {
  struct Case {
    SYSTEMTIME from;
    const wchar_t* expected_id;
  };
  const Case cases[] = {
      {Utc(2024, 3, 5, 7, 8, 9, 45), L"20240305070809046"},
      {Utc(2024, 12, 31, 23, 59, 59, 999), L"20250101000000000"},
      {Utc(2024, 2, 28, 23, 59, 59, 999), L"20240229000000000"},
  };
  for (const Case& c : cases) {
    wchar_t id[kDumpIdUnits];
    ASSERT_TRUE(FormatDumpId(NextMillisecond(c.from), id));
    EXPECT_STREQ(id, c.expected_id);
  }
}

}  // namespace
}  // namespace crash
