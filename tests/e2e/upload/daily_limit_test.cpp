// The daily limit: beyond max-uploads-per-day uploads of one product in 24
// hours a dump stays pending, the log says why, and a later start sends it
// once the window allows.
#include "reporter_run.h"
#include "upload_fixture.h"
#include "upload_quota.h"

namespace crash {
namespace test {
namespace {

TEST_F(UploadTest, OverTheDailyLimitADumpStaysPendingUntilTheWindowAllows) {
  std::vector<std::wstring> dumps;
  for (int i = 0; i < 3; ++i) {
    dumps.push_back(dump_dir_ + L"\\" + DumpName(i));
    ASSERT_TRUE(WriteWholeFile(dumps.back(), std::string(2048, static_cast<char>('a' + i))));
  }
  const std::vector<std::wstring> para = {L"url=" + Url(), L"max-uploads-per-day=2",
                                          L"product=Editor"};
  EXPECT_EQ(0u, RunReporterFor(dumps[0], para));
  EXPECT_EQ(0u, RunReporterFor(dumps[1], para));
  EXPECT_EQ(static_cast<DWORD>(reporter::kExitHeldBack), RunReporterFor(dumps[2], para));
  EXPECT_EQ(2u, Requests().size());
  EXPECT_TRUE(FileExists(dumps[2] + L".pending"));
  const std::string name = Narrow(dumps[2].substr(dump_dir_.size() + 1));
  EXPECT_EQ(1u, LogCount("held back " + name + ": 2 uploads of Editor in the last 24 hours "
                         "(max-uploads-per-day 2); pending until the window allows"));

  // Another product has a limit of its own; the held dump is still Editor's.
  const std::wstring other = dump_dir_ + L"\\" + DumpName(3);
  ASSERT_TRUE(WriteWholeFile(other, "other product"));
  EXPECT_EQ(0u, RunReporterFor(other, {L"url=" + Url(), L"max-uploads-per-day=2",
                                       L"product=Viewer"}));
  ASSERT_EQ(3u, Requests().size());
  EXPECT_EQ("Viewer", Requests().back().Field("product"));
  EXPECT_EQ(2u, LogCount("held back " + name));
  // --flush within the window leaves it pending too.
  EXPECT_EQ(static_cast<DWORD>(reporter::kExitPending),
            RunReporter({L"--flush", dump_dir_, L"url=" + Url(), L"max-uploads-per-day=2",
                         L"product=Editor"}));
  EXPECT_EQ(3u, LogCount("held back " + name));
  EXPECT_EQ(3u, Requests().size());

  // A day later (the records moved back 25 hours) it goes.
  const uint64_t day_ago = reporter::NowTicks() - 25ull * 3600 * 10000000;
  ASSERT_TRUE(WriteWholeFile(dump_dir_ + L"\\" + reporter::kUploadRecordsName,
                             reporter::ComposeUploadRecord(day_ago, "Editor") +
                                 reporter::ComposeUploadRecord(day_ago, "Editor")));
  EXPECT_EQ(0u, RunReporter({L"--flush", dump_dir_, L"url=" + Url(), L"max-uploads-per-day=2",
                             L"product=Editor"}));
  ASSERT_EQ(4u, Deliveries().size());
  EXPECT_EQ("Editor", Deliveries().back().Field("product"));
  EXPECT_FALSE(FileExists(dumps[2]));
  EXPECT_FALSE(FileExists(dumps[2] + L".pending"));
}

}  // namespace
}  // namespace test
}  // namespace crash
