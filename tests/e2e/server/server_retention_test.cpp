// The crash server keeps each DMPDIR within its limits, so that a host
// crashing in a loop cannot fill a disk: after a dump the oldest go first,
// with their sidecars, and never the dump just written.
#include <algorithm>

#include "server_fixture.h"
#include "server_logic.h"

namespace crash {
namespace test {
namespace {

std::vector<std::wstring> DumpsIn(const std::wstring& dir) {
  std::vector<std::wstring> dumps;
  for (const std::wstring& name : ListFiles(dir)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dmp") == 0) dumps.push_back(name);
  }
  std::sort(dumps.begin(), dumps.end());
  return dumps;
}

TEST_F(HostsAndServer, TwelveDumpsWithMaxDumpsTenLoseTheTwoOldestAndKeepTheNewOne) {
  ASSERT_TRUE(CreateDirectoryW(scratch_.Child(L"dumps").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(dump_dir_.c_str(), nullptr));
  // Eleven older dumps whose names do not sort by age: "z" is the oldest.
  const wchar_t* names[] = {L"z", L"y", L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"i"};
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(WriteFileOfAge(DumpPath(std::wstring(names[i]) + L".dmp"), "old dump", i));
  }
  // The two oldest carry sidecars, which go with them; a younger one's stay.
  for (const wchar_t* sidecar : {L"z.dmp.pending", L"y.dmp.report.txt", L"a.dmp.rejected"}) {
    ASSERT_TRUE(WriteWholeFile(DumpPath(sidecar), "x"));
  }

  ASSERT_TRUE(server_.Start(L"--max-dumps 10"));
  const CrashHostRun run = RunCrashHost(scratch_, Launch(kCrashHost, L"av-worker"));
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  ASSERT_TRUE(server_.WaitForLogLines("removed by retention", 2)) << server_.Log();

  const std::vector<std::wstring> dumps = DumpsIn(dump_dir_);
  ASSERT_EQ(10u, dumps.size());
  for (const wchar_t* gone : {L"z.dmp", L"y.dmp", L"z.dmp.pending", L"y.dmp.report.txt"}) {
    EXPECT_FALSE(FileExists(DumpPath(gone))) << Narrow(gone);
  }
  EXPECT_TRUE(FileExists(DumpPath(L"a.dmp.rejected")));
  // The new dump is the one not among the old names, and it is whole.
  const auto fresh = std::find_if(dumps.begin(), dumps.end(), [](const std::wstring& name) {
    return name.size() > 6;
  });
  ASSERT_NE(dumps.end(), fresh);
  std::optional<DumpContents> dump = ReadDump(DumpPath(*fresh));
  ASSERT_TRUE(dump);
  EXPECT_EQ(2u, server_.CountLogLines("removed by retention"));
}

TEST_F(HostsAndServer, MaxMegabytesRemovesOldDumpsButNeverTheNewOne) {
  ASSERT_TRUE(CreateDirectoryW(scratch_.Child(L"dumps").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(dump_dir_.c_str(), nullptr));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WriteFileOfAge(DumpPath(L"old" + std::to_wstring(i) + L".dmp"),
                               std::string(600 * 1024, 'd'), i));
  }
  ASSERT_TRUE(server_.Start(L"--max-mb 1"));
  const CrashHostRun run = RunCrashHost(scratch_, Launch(kCrashHost, L"av-worker"));
  ASSERT_TRUE(run.process.finished);
  ASSERT_TRUE(server_.WaitForLogLines("removed by retention", 2)) << server_.Log();
  const std::vector<std::wstring> dumps = DumpsIn(dump_dir_);
  // Whatever the new dump's size, it stays; of the old ones only what fits
  // beside it under 1 MiB may stay.
  const auto fresh = std::find_if(dumps.begin(), dumps.end(), [](const std::wstring& name) {
    return name.compare(0, 3, L"old") != 0;
  });
  ASSERT_NE(dumps.end(), fresh);
  EXPECT_TRUE(ReadDump(DumpPath(*fresh)));
  EXPECT_FALSE(FileExists(DumpPath(L"old0.dmp")));
  EXPECT_FALSE(FileExists(DumpPath(L"old1.dmp")));
}

}  // namespace
}  // namespace test
}  // namespace crash
