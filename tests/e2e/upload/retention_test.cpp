// The dump folder stays within its limits: after its work the reporter
// removes the oldest of its product's dumps, with their sidecars, and never
// the one it was started for, a young one, another product's or a link.
#include <algorithm>

#include "upload_fixture.h"
#include "upload_form.h"

namespace crash {
namespace test {
namespace {

// A dump written `days` days after 2020-01-01.
void WriteOldDump(const std::wstring& path, int days) {
  ASSERT_TRUE(WriteFileOfAge(path, std::string(1000, 'd'), days));
}

// The name of an old dump of the test host's product, `tag` as its VID.
std::wstring Old(const std::wstring& tag) {
  return std::wstring(kHostPidText) + L"_" + tag + L"_20200101000000000.dmp";
}

TEST_F(UploadTest, InASharedFolderOnlyTheProductsOwnOldDumpsGoAndNeverThroughALink) {
  // Older than all: a file outside the folder, and a link of the product's
  // naming to it (a Unix symlink: Wine shows it as a plain old dump).
  const std::wstring outside = scratch_.Child(L"outside.txt");
  WriteOldDump(outside, 0);
  const std::wstring link = dump_dir_ + L"\\" + Old(L"link");
  ASSERT_TRUE(MakeUnixLink(link, outside));
  const std::wstring not_own[] = {dump_dir_ + L"\\4712_9.9_20200101000000000.dmp",
                                  dump_dir_ + L"\\notes.dmp"};
  for (const std::wstring& path : not_own) WriteOldDump(path, 0);
  const std::wstring own_old = dump_dir_ + L"\\" + Old(L"own");
  WriteOldDump(own_old, 1);
  // Written just now: another reporter may still be at it.
  const std::wstring own_young = dump_dir_ + L"\\" + DumpName(7);
  ASSERT_TRUE(WriteWholeFile(own_young, std::string(1000, 'y')));

  ASSERT_TRUE(CrashWithReporter(L"url=" + Url() + L" keep-uploaded=1 max-dumps=1 " + kFastRetries)
                  .process.finished);
  ASSERT_EQ(1u, Deliveries().size());
  EXPECT_FALSE(FileExists(own_old));
  EXPECT_TRUE(FileExists(own_young));
  for (const std::wstring& path : not_own) EXPECT_TRUE(FileExists(path)) << Narrow(path);
  EXPECT_EQ(std::string(1000, 'd'), ReadWholeFile(outside).value_or(""));
  EXPECT_TRUE(FileExists(link));
  EXPECT_EQ(1u, LogCount("removed by retention"));
  EXPECT_EQ(1u, LogCount("removed by retention " + Narrow(Old(L"own"))));
  EXPECT_TRUE(RemoveUnixLink(link));
}

TEST_F(UploadTest, TwelveDumpsWithMaxDumpsTenLoseTheTwoOldestAndKeepTheNewOne) {
  // Eleven older dumps whose names do not sort by age: "z" is the oldest.
  const wchar_t* names[] = {L"z", L"y", L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"i"};
  for (int i = 0; i < 11; ++i) {
    WriteOldDump(dump_dir_ + L"\\" + Old(names[i]), i);
  }
  // The two oldest carry sidecars, which go with them; a younger one's stay.
  for (const std::wstring& sidecar : {Old(L"z") + L".rejected", Old(L"z") + L".report.txt",
                                      Old(L"y") + L".rejected", Old(L"a") + L".rejected"}) {
    ASSERT_TRUE(WriteWholeFile(dump_dir_ + L"\\" + sidecar, "x"));
  }

  ASSERT_TRUE(CrashWithReporter(L"url=" + Url() + L" keep-uploaded=1 max-dumps=10 max-age-days=0 " + kFastRetries)
                  .process.finished);
  ASSERT_EQ(1u, Deliveries().size());
  const std::wstring own = Wide(Deliveries()[0].Value("file.name"));

  std::vector<std::wstring> expected = {own};
  for (const wchar_t* kept : {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"i"}) {
    expected.push_back(Old(kept));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, Dumps());
  for (const std::wstring& gone : {Old(L"z") + L".rejected", Old(L"z") + L".report.txt",
                                   Old(L"y") + L".rejected"}) {
    EXPECT_FALSE(FileExists(dump_dir_ + L"\\" + gone)) << Narrow(gone);
  }
  EXPECT_TRUE(FileExists(dump_dir_ + L"\\" + Old(L"a") + L".rejected"));
  EXPECT_TRUE(FileExists(dump_dir_ + L"\\" + own + L".uploaded"));
  EXPECT_EQ(1u, LogCount("removed by retention " + Narrow(Old(L"z"))));
  EXPECT_EQ(1u, LogCount("removed by retention " + Narrow(Old(L"y"))));
  EXPECT_EQ(2u, LogCount("removed by retention"));
}

TEST_F(UploadTest, MaxMegabytesRemovesOldDumpsButNeverTheNewOne) {
  for (int i = 0; i < 3; ++i) {
    WriteOldDump(dump_dir_ + L"\\" + Old(L"old" + std::to_wstring(i)), i);
  }
  // An in-process dump alone is about 2 MB, over a 1 MB limit: it still stays.
  ASSERT_TRUE(CrashWithReporter(L"url=" + Url() + L" keep-uploaded=1 max-mb=1 max-age-days=0 " + kFastRetries)
                  .process.finished);
  ASSERT_EQ(1u, Deliveries().size());
  EXPECT_EQ(std::vector<std::wstring>{Wide(Deliveries()[0].Value("file.name"))}, Dumps());
  EXPECT_EQ(3u, LogCount("removed by retention " + Narrow(kHostPidText) + "_old"));
}

TEST_F(UploadTest, DumpsOlderThanMaxAgeDaysGoWhateverTheCount) {
  struct AgeCase {
    const wchar_t* setting;  // none: the default of 30 days
    std::vector<std::wstring> kept;
  };
  const std::wstring ancient = Old(L"ancient");
  const std::wstring young = std::wstring(kHostPidText) + L"_young_20200101000000001.dmp";
  const std::wstring fresh = std::wstring(kHostPidText) + L"_new_20200101000000002.dmp";
  const AgeCase cases[] = {
      {nullptr, {fresh, young}},
      {L"max-age-days=0", {ancient, fresh, young}},
  };
  for (const AgeCase& c : cases) {
    const std::string label = c.setting ? Narrow(c.setting) : "default";
    // Written in 2020, far more than 30 days ago, and today.
    WriteOldDump(dump_dir_ + L"\\" + ancient, 0);
    ASSERT_TRUE(WriteWholeFile(dump_dir_ + L"\\" + ancient + L".rejected", "tries=1\n"));
    ASSERT_TRUE(WriteWholeFile(dump_dir_ + L"\\" + young, std::string(1000, 'y')));
    const std::wstring dump = dump_dir_ + L"\\" + fresh;
    ASSERT_TRUE(WriteWholeFile(dump, std::string(1000, 'n')));
    std::vector<std::wstring> para = {L"url=" + Url(), L"keep-uploaded=1", L"max-dumps=10"};
    if (c.setting) para.push_back(c.setting);
    const size_t logged_before = LogCount("removed by retention " + Narrow(ancient));
    EXPECT_EQ(0u, RunReporterFor(dump, para)) << label;
    EXPECT_EQ(c.kept, Dumps()) << label;
    const bool removed = c.kept.size() == 2;
    EXPECT_EQ(!removed, FileExists(dump_dir_ + L"\\" + ancient + L".rejected")) << label;
    EXPECT_EQ(logged_before + (removed ? 1 : 0), LogCount("removed by retention " + Narrow(ancient)))
        << label;
    for (const std::wstring& name : Dumps()) DeleteFileW((dump_dir_ + L"\\" + name).c_str());
    for (const std::wstring& name : ListFiles(dump_dir_)) {
      if (name != kReporterLog) DeleteFileW((dump_dir_ + L"\\" + name).c_str());
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
