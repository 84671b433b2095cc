#include <gtest/gtest.h>

#include "http_upload.h"
#include "reporter_log.h"
#include "test_files.h"
#include "upload_state.h"

namespace crash {
namespace reporter {
namespace {

TEST(UploadState, TheLaterStateWinsWhenAChangeWasInterrupted) {
  struct Case {
    bool pending, rejected, uploaded;
    DumpState state;
  };
  const Case cases[] = {
      {false, false, false, DumpState::kFresh},    {true, false, false, DumpState::kPending},
      {false, true, false, DumpState::kRejected},  {false, false, true, DumpState::kUploaded},
      {true, true, false, DumpState::kRejected},   {true, false, true, DumpState::kUploaded},
      {false, true, true, DumpState::kUploaded},   {true, true, true, DumpState::kUploaded},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.state, StateFromSidecars(c.pending, c.rejected, c.uploaded));
  }
  EXPECT_EQ(nullptr, SidecarSuffix(DumpState::kFresh));
  EXPECT_EQ(std::wstring(L".pending"), SidecarSuffix(DumpState::kPending));
  EXPECT_EQ(std::wstring(L".rejected"), SidecarSuffix(DumpState::kRejected));
  EXPECT_EQ(std::wstring(L".uploaded"), SidecarSuffix(DumpState::kUploaded));
}

TEST(UploadState, ASidecarKeepsTheDumpsFieldsWhateverTheyHold) {
  SidecarRecord record;
  record.tries = 3;
  record.last = "no answer: 50% \r\n done";
  record.fields = {{"product", "app"}, {"note", "a=b\r\nc %0A d"}, {"empty", ""}};
  const std::string text = ComposeSidecar(record);
  EXPECT_EQ(
      "tries=3\nlast=no answer: 50%25 %0D%0A done\nfield=product=app\n"
      "field=note=a=b%0D%0Ac %250A d\nfield=empty=\n",
      text);
  const SidecarRecord back = ParseSidecar(text);
  EXPECT_EQ(3u, back.tries);
  EXPECT_EQ(record.last, back.last);
  ASSERT_EQ(3u, back.fields.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(record.fields[i].name, back.fields[i].name);
    EXPECT_EQ(record.fields[i].value, back.fields[i].value);
  }
  // Lines it does not know, or broken ones, are passed over.
  const SidecarRecord odd = ParseSidecar("junk\nfield==x\nfield=noequals\nother=1\ntries=2\n");
  EXPECT_EQ(2u, odd.tries);
  EXPECT_TRUE(odd.fields.empty());
}

TEST(UploadState, APendingMarkKeepsItsServiceAndGoesOnlyThere) {
  SidecarRecord mark;
  mark.url = "https://a.example/up?key=1%\n";
  const SidecarRecord back = ParseSidecar(ComposeSidecar(mark));
  EXPECT_EQ(mark.url, back.url);
  EXPECT_EQ(std::string::npos, ComposeSidecar(SidecarRecord()).find("url="));

  struct Case {
    const char* marked;
    const char* own;
    bool own_product;
    bool sent;
  };
  const Case cases[] = {
      {"https://a.example/up", "https://a.example/up", true, true},
      {"https://a.example/up", "https://a.example/up", false, true},
      {"https://a.example/up", "https://b.example/up", true, false},
      {"https://a.example/up", "https://a.example/up?other", true, false},
      {"", "https://a.example/up", true, true},  // no service named: its own product's
      {"", "https://a.example/up", false, false},
  };
  for (const Case& c : cases) {
    SidecarRecord marked;
    marked.url = c.marked;
    EXPECT_EQ(c.sent, IsForService(marked, c.own, c.own_product)) << c.marked << " " << c.own;
  }
}

TEST(UploadState, AnswersAreJudgedByTheirClass) {
  struct Case {
    DWORD error, status;
    Verdict verdict;
  };
  const Case cases[] = {
      {0, 200, Verdict::kAccepted},  {0, 201, Verdict::kAccepted}, {0, 299, Verdict::kAccepted},
      {0, 400, Verdict::kRejected},  {0, 413, Verdict::kRejected}, {0, 499, Verdict::kRejected},
      {0, 500, Verdict::kRetry},     {0, 503, Verdict::kRetry},    {0, 100, Verdict::kRetry},
      // A redirect is a refusal that names where the service went.
      {0, 301, Verdict::kRejected},  {0, 302, Verdict::kRejected}, {0, 307, Verdict::kRejected},
      {0, 308, Verdict::kRejected},  {12029, 0, Verdict::kRetry},  {12002, 200, Verdict::kRetry},
  };
  for (const Case& c : cases) EXPECT_EQ(c.verdict, JudgeAnswer(c.error, c.status)) << c.status;
}

TEST(UploadState, StateChangesLeaveOneSidecar) {
  test::TempDir dir;
  const std::wstring dump = dir.path() + L"\\x.dmp";
  EXPECT_EQ(DumpState::kFresh, ReadDumpState(dump));
  SidecarRecord record;
  record.fields = {{"pid", "1"}};
  ASSERT_TRUE(WriteDumpState(dump, DumpState::kPending, record));
  EXPECT_EQ(DumpState::kPending, ReadDumpState(dump));
  EXPECT_EQ("1", ReadSidecarRecord(dump, DumpState::kPending).fields.at(0).value);
  ASSERT_TRUE(WriteDumpState(dump, DumpState::kUploaded, record));
  EXPECT_EQ(DumpState::kUploaded, ReadDumpState(dump));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dump + L".pending").c_str()));
  RemoveSidecars(dump);
  EXPECT_EQ(DumpState::kFresh, ReadDumpState(dump));
}

TEST(ReporterLog, OneActionIsOneStampedLine) {
  SYSTEMTIME utc = {2026, 12, 3, 30, 6, 12, 3, 45};
  EXPECT_EQ("2026-12-30 06:12:03.045Z [1234] accepted x.dmp: id 9f\n",
            FormatLogLine(utc, 1234, "accepted x.dmp: id 9f"));
  EXPECT_EQ("2026-12-30 06:12:03.045Z [7] rejected: a  b c \xC3\xBC\n",
            FormatLogLine(utc, 7, "rejected: a\r\nb\tc\x7F\xC3\xBC"));
}

TEST(ReporterLog, ProgressIsAPercentageDueEveryInterval) {
  EXPECT_EQ(0u, PercentOf(0, 200));
  EXPECT_EQ(49u, PercentOf(99, 200));
  EXPECT_EQ(100u, PercentOf(200, 200));
  EXPECT_EQ(100u, PercentOf(0, 0));
  EXPECT_EQ(21u, PercentOf(900000000ull, 4200000000ull));
  ProgressClock clock(2000, 0xFFFFF000u);
  EXPECT_FALSE(clock.Due(0xFFFFF000u + 1999));
  EXPECT_TRUE(clock.Due(0xFFFFF000u + 2000));  // across the tick count's wrap
  EXPECT_FALSE(clock.Due(0xFFFFF000u + 3000));
  EXPECT_TRUE(clock.Due(0xFFFFF000u + 4100));
}

TEST(HttpUpload, AFailureSaysWhichCallAndWhy) {
  UploadAnswer answer;
  answer.status = 503;
  EXPECT_EQ("HTTP 503", DescribeAnswer(answer));
  answer.error = 12029;
  answer.failed_step = "WinHttpSendRequest";
  EXPECT_EQ("no answer: WinHttpSendRequest failed, error 12029 (cannot connect)",
            DescribeAnswer(answer));
  answer.error = 5;
  EXPECT_EQ("no answer: WinHttpSendRequest failed, error 5", DescribeAnswer(answer));
  answer.error = 12002;
  answer.failed_step = "WinHttpReceiveResponse";
  answer.deadline_passed = true;
  EXPECT_EQ("no answer: WinHttpReceiveResponse failed, error 12002 (timed out: the try's deadline "
            "passed)",
            DescribeAnswer(answer));
}

TEST(HttpUpload, ARedirectNamesWhereTheServiceMovedEscaped) {
  UploadAnswer answer;
  answer.status = 302;
  answer.location = L"https://new.example/up\r\nforged";
  EXPECT_EQ("HTTP 302 (moved to https://new.example/up%0D%0Aforged; not followed)",
            DescribeAnswer(answer));
  answer.location.clear();
  EXPECT_EQ("HTTP 302 (moved to an address it did not name; not followed)", DescribeAnswer(answer));
  answer.status = 200;
  answer.body_cut = true;
  EXPECT_EQ("HTTP 200 (answer cut at 4096 bytes)", DescribeAnswer(answer));
}

TEST(HttpUpload, ATryHasOneDeadlineForTheWholeExchange) {
  HttpTimeouts timeouts;
  // 10 + 10 + 30 + 30 s, and a second per 64 KiB of body.
  EXPECT_EQ(80000u, TryDeadlineMs(timeouts, 0));
  EXPECT_EQ(80999u, TryDeadlineMs(timeouts, kSlowestSendBytesPerSecond - 1));
  EXPECT_EQ(81000u, TryDeadlineMs(timeouts, kSlowestSendBytesPerSecond));
  EXPECT_EQ(80000u + 1600000u, TryDeadlineMs(timeouts, 100ull * 1024 * 1024));
  timeouts = {1000, 1000, 1000, 1000};
  EXPECT_EQ(4015u, TryDeadlineMs(timeouts, 1000));
  EXPECT_EQ(INFINITE - 1, TryDeadlineMs(timeouts, ~0ull / 2000));
}

}  // namespace
}  // namespace reporter
}  // namespace crash
