// Consent without a window: consent=never keeps every dump, marked
// declined, and nothing is sent, now or by a later flush; consent=ask
// where nobody can be asked leaves the dump pending. (The window itself is
// tested under a real X display: tests/e2e/consent.)
#include "reporter_run.h"
#include "upload_fixture.h"

namespace crash {
namespace test {
namespace {

TEST_F(UploadTest, ConsentNeverKeepsTheDumpDeclinedAndNothingIsEverSent) {
  const CrashHostRun run = CrashWithReporter(L"url=" + Url() + L" consent=never " + kFastRetries);
  ASSERT_TRUE(run.process.finished);
  ASSERT_EQ(1u, Dumps().size());
  const std::wstring dump = dump_dir_ + L"\\" + Dumps()[0];
  EXPECT_TRUE(FileExists(dump + L".declined"));
  EXPECT_FALSE(FileExists(dump + L".pending"));
  EXPECT_EQ(1u, LogCount("declined " + Narrow(Dumps()[0]) + ": consent=never; kept, never sent"));
  // Neither a flush nor a start that would send everything sends it.
  EXPECT_EQ(0u, RunReporter({L"--flush", dump_dir_, L"url=" + Url()}));
  EXPECT_EQ(static_cast<DWORD>(reporter::kExitDeclined), RunReporterFor(dump, {L"url=" + Url()}));
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(FileExists(dump));
}

TEST_F(UploadTest, ConsentAskWithNobodyToAskLeavesTheDumpPending) {
  const std::wstring dump = dump_dir_ + L"\\" + DumpName(0);
  ASSERT_TRUE(WriteWholeFile(dump, std::string(4096, 'd')));
  // The tests' prefix has no display; where one is set, nobody answers.
  EXPECT_EQ(static_cast<DWORD>(reporter::kExitNoConsent),
            RunReporterFor(dump, {L"url=" + Url(), L"consent=ask", L"consent-timeout-ms=1000"}));
  EXPECT_TRUE(FileExists(dump + L".pending"));
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(1u, LogCount("asking whether to send"));
  EXPECT_EQ(1u, LogCount("; asked again later"));
}

}  // namespace
}  // namespace test
}  // namespace crash
