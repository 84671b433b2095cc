// The crash server keeps each DMPDIR within its limits, so that a host
// crashing in a loop cannot fill a disk: after a dump the oldest of the
// host's product's dumps go first, with their sidecars, and never the dump
// just written nor anything that is not that product's.
#include <algorithm>

#include "server_fixture.h"
#include "server_logic.h"

namespace crash {
namespace test {
namespace {

// The test host's product's dumps in `dir`.
std::vector<std::wstring> DumpsIn(const std::wstring& dir) {
  std::vector<std::wstring> dumps;
  const std::wstring own = std::wstring(kHostPidText) + L"_";
  for (const std::wstring& name : ListFiles(dir)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dmp") == 0 &&
        name.compare(0, own.size(), own) == 0) {
      dumps.push_back(name);
    }
  }
  std::sort(dumps.begin(), dumps.end());
  return dumps;
}

// The name of an old dump of the test host's product, `tag` as its VID.
std::wstring Old(const std::wstring& tag) {
  return std::wstring(kHostPidText) + L"_" + tag + L"_20200101000000000.dmp";
}

TEST_F(HostsAndServer, TwelveDumpsWithMaxDumpsTenLoseTheTwoOldestAndKeepTheNewOne) {
  ASSERT_TRUE(CreateDirectoryW(scratch_.Child(L"dumps").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(dump_dir_.c_str(), nullptr));
  // Eleven older dumps whose names do not sort by age: "z" is the oldest.
  const wchar_t* names[] = {L"z", L"y", L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"i"};
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(WriteFileOfAge(DumpPath(Old(names[i])), "old dump", i + 1));
  }
  // Older still, in the shared folder: another product's dump and a
  // user's file. Neither counts, neither goes.
  const std::wstring not_own[] = {L"4712_z_20200101000000000.dmp", L"notes.dmp"};
  for (const std::wstring& name : not_own) {
    ASSERT_TRUE(WriteFileOfAge(DumpPath(name), "not ours", 0));
  }
  // The two oldest carry sidecars, which go with them; a younger one's stay.
  for (const std::wstring& sidecar :
       {Old(L"z") + L".pending", Old(L"y") + L".report.txt", Old(L"a") + L".rejected"}) {
    ASSERT_TRUE(WriteWholeFile(DumpPath(sidecar), "x"));
  }

  ASSERT_TRUE(server_.Start(L"--max-dumps 10"));
  const CrashHostRun run = RunCrashHost(scratch_, Launch(kCrashHost, L"av-worker"));
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  ASSERT_TRUE(server_.WaitForLogLines("removed by retention", 2)) << server_.Log();
  // The reporter follows the retention; a server killed while it starts one
  // can leave it half started, holding the test's output open.
  EXPECT_EQ(1u, WaitForRecords(1).size()) << "the bug reporter did not run";

  const std::vector<std::wstring> dumps = DumpsIn(dump_dir_);
  ASSERT_EQ(10u, dumps.size());
  for (const std::wstring& gone :
       {Old(L"z"), Old(L"y"), Old(L"z") + L".pending", Old(L"y") + L".report.txt"}) {
    EXPECT_FALSE(FileExists(DumpPath(gone))) << Narrow(gone);
  }
  EXPECT_TRUE(FileExists(DumpPath(Old(L"a") + L".rejected")));
  for (const std::wstring& name : not_own) EXPECT_TRUE(FileExists(DumpPath(name))) << Narrow(name);
  // The new dump is the one not among the old names, and it is whole.
  const auto fresh = std::find_if(dumps.begin(), dumps.end(), [](const std::wstring& name) {
    return name.find(L"_20200101000000000.dmp") == std::wstring::npos;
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
    ASSERT_TRUE(WriteFileOfAge(DumpPath(Old(L"old" + std::to_wstring(i))),
                               std::string(600 * 1024, 'd'), i));
  }
  ASSERT_TRUE(server_.Start(L"--max-mb 1"));
  const CrashHostRun run = RunCrashHost(scratch_, Launch(kCrashHost, L"av-worker"));
  ASSERT_TRUE(run.process.finished);
  ASSERT_TRUE(server_.WaitForLogLines("removed by retention", 2)) << server_.Log();
  // The reporter follows the retention; a server killed while it starts one
  // can leave it half started, holding the test's output open.
  EXPECT_EQ(1u, WaitForRecords(1).size()) << "the bug reporter did not run";
  const std::vector<std::wstring> dumps = DumpsIn(dump_dir_);
  // Whatever the new dump's size, it stays; of the old ones only what fits
  // beside it under 1 MiB may stay.
  const auto fresh = std::find_if(dumps.begin(), dumps.end(), [](const std::wstring& name) {
    return name.find(L"_old") == std::wstring::npos;
  });
  ASSERT_NE(dumps.end(), fresh);
  EXPECT_TRUE(ReadDump(DumpPath(*fresh)));
  EXPECT_FALSE(FileExists(DumpPath(Old(L"old0"))));
  EXPECT_FALSE(FileExists(DumpPath(Old(L"old1"))));
}

}  // namespace
}  // namespace test
}  // namespace crash
