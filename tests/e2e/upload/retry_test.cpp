// A service that is away, failing, refusing or silent: the reporter retries
// what may pass later, keeps the dump pending for its next start or
// --flush, and never sends a dump twice after a success nor a refused one
// again.
#include "reporter_run.h"
#include "upload_fixture.h"

namespace crash {
namespace test {
namespace {

class UploadTrouble : public UploadTest {
 protected:
  // A port of the service's on which nothing listens until SparePortUp.
  int ReserveSparePort() const { return std::atoi(ServiceGet(L"/control/spare").c_str()); }
  void SparePortUp(int port) const {
    EXPECT_EQ("up\n", ServiceGet(L"/control/spare/" + std::to_wstring(port) + L"/up"));
  }

  // The one dump of the folder, after a crash that could not deliver it.
  std::wstring PendingDump() const {
    const std::vector<std::wstring> dumps = Dumps();
    EXPECT_EQ(1u, dumps.size());
    if (dumps.size() != 1) return std::wstring();
    const std::wstring dump = dump_dir_ + L"\\" + dumps[0];
    EXPECT_TRUE(FileExists(dump + L".pending"));
    return dump;
  }
};

TEST_F(UploadTrouble, AServiceDownAtTheCrashGetsTheDumpOnceFromAFlushWhenUp) {
  const int port = ReserveSparePort();
  ASSERT_GT(port, 0);
  const CrashHostRun run = CrashWithReporter(L"url=" + UrlOn(port) + L" lang=en " + kFastRetries);
  ASSERT_TRUE(run.process.finished);
  const std::wstring dump = PendingDump();
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(2u, LogCount("retry "));
  EXPECT_EQ(1u, LogCount("pending " + Narrow(FileNameOf(dump)) + " after 3 tries"));
  EXPECT_TRUE(Requests().empty());

  SparePortUp(port);
  EXPECT_EQ(0u, RunReporter({L"--flush", dump_dir_, L"url=" + UrlOn(port)}));
  std::vector<ServiceRequest> delivered = Deliveries();
  ASSERT_EQ(1u, delivered.size());
  // Sent with its own crash's fields, kept in its sidecar.
  EXPECT_EQ(Narrow(kHostPidText), delivered[0].Field("pid"));
  EXPECT_EQ(Narrow(kHostVid), delivered[0].Field("version"));
  EXPECT_EQ("en", delivered[0].Field("lang"));
  EXPECT_FALSE(FileExists(dump));
  EXPECT_FALSE(FileExists(dump + L".pending"));

  // Nothing is left to send.
  EXPECT_EQ(0u, RunReporter({L"--flush", dump_dir_, L"url=" + UrlOn(port)}));
  EXPECT_EQ(1u, Requests().size());
}

TEST_F(UploadTrouble, TheNextStartSendsThePendingDumpFirstThenItsOwnEachOnce) {
  const int port = ReserveSparePort();
  ASSERT_GT(port, 0);
  const std::wstring para = L"url=" + UrlOn(port) + L" " + kFastRetries;
  ASSERT_TRUE(CrashWithReporter(para).process.finished);
  const std::wstring first = PendingDump();
  ASSERT_FALSE(first.empty());

  SparePortUp(port);
  ASSERT_TRUE(CrashWithReporter(para).process.finished);
  const std::vector<ServiceRequest> delivered = Deliveries();
  ASSERT_EQ(2u, delivered.size());
  EXPECT_EQ(2u, Requests().size());
  EXPECT_EQ(Narrow(FileNameOf(first)), delivered[0].Value("file.name"));
  EXPECT_NE(delivered[0].Value("file.name"), delivered[1].Value("file.name"));
  EXPECT_TRUE(Dumps().empty());
}

TEST_F(UploadTrouble, TwoFailuresThenSuccessDeliverOnce) {
  ASSERT_TRUE(CrashWithReporter(L"url=" + Url(L"500x2,200") + L" " + kFastRetries)
                  .process.finished);
  const std::vector<ServiceRequest> requests = Requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("500", requests[0].Value("answer"));
  EXPECT_EQ("500", requests[1].Value("answer"));
  EXPECT_EQ(1u, Deliveries().size());
  EXPECT_EQ(2u, LogCount("retry "));
  EXPECT_EQ(2u, LogCount(": HTTP 500"));
  EXPECT_EQ(1u, LogCount("accepted "));
  EXPECT_TRUE(Dumps().empty());
}

TEST_F(UploadTrouble, ARefusedDumpIsKeptMarkedRejectedAndNeverSentAgain) {
  ASSERT_TRUE(CrashWithReporter(L"url=" + Url(L"400") + L" " + kFastRetries).process.finished);
  ASSERT_EQ(1u, Requests().size());
  EXPECT_TRUE(Deliveries().empty());
  const std::vector<std::wstring> dumps = Dumps();
  ASSERT_EQ(1u, dumps.size());
  const std::wstring dump = dump_dir_ + L"\\" + dumps[0];
  EXPECT_TRUE(FileExists(dump + L".rejected"));
  EXPECT_FALSE(FileExists(dump + L".pending"));
  EXPECT_EQ(0u, LogCount("retry "));
  EXPECT_EQ(1u, LogCount("rejected " + Narrow(dumps[0]) + ": HTTP 400: scripted answer 400"));

  // Neither a flush nor a new start for it sends it again.
  EXPECT_EQ(0u, RunReporter({L"--flush", dump_dir_, L"url=" + Url()}));
  EXPECT_EQ(4u, RunReporterFor(dump, {L"url=" + Url()}));
  EXPECT_EQ(1u, Requests().size());
  EXPECT_TRUE(FileExists(dump));
}

TEST_F(UploadTrouble, AServiceThatNeverAnswersCostsBoundedTriesAndLeavesTheDumpPending) {
  ASSERT_TRUE(CrashWithReporter(L"url=" + Url(L"hang") + L" timeout-ms=1000 " + kFastRetries)
                  .process.finished);
  const std::vector<ServiceRequest> requests = Requests();
  ASSERT_EQ(3u, requests.size());
  for (const ServiceRequest& request : requests) EXPECT_EQ("hang", request.Value("answer"));
  EXPECT_FALSE(PendingDump().empty());
  EXPECT_EQ(3u, LogCount("(timed out)"));
  EXPECT_EQ(1u, LogCount("after 3 tries"));
}

}  // namespace
}  // namespace test
}  // namespace crash
