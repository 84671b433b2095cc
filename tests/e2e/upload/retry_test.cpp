// A service that is away, failing, refusing or silent: the reporter retries
// what may pass later, keeps the dump pending for its next start or
// --flush, and never sends a dump twice after a success nor a refused one
// again.
#include <cstdio>
#include <regex>

#include "reporter_run.h"
#include "upload_state.h"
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

// A dump left pending as a reporter leaves it, marked for `url` ("" for none).
void WritePendingDump(const std::wstring& path, const std::wstring& url) {
  ASSERT_TRUE(WriteWholeFile(path, std::string(4096, 'p')));
  reporter::SidecarRecord mark;
  mark.tries = 3;
  mark.last = "HTTP 503";
  mark.url = Narrow(url);
  mark.fields = {{"product", "p"}, {"pid", "1"}};
  ASSERT_TRUE(WriteWholeFile(path + L".pending", reporter::ComposeSidecar(mark)));
}

TEST_F(UploadTrouble, APendingDumpGoesOnlyToTheServiceItsOwnProductNamed) {
  const std::wstring own = dump_dir_ + L"\\" + DumpName(1);
  const std::wstring own_unnamed = dump_dir_ + L"\\" + DumpName(2);
  const std::wstring elsewhere = dump_dir_ + L"\\" + DumpName(3);
  const std::wstring other_here = dump_dir_ + L"\\4712_9.9_20200101000000001.dmp";
  const std::wstring other_unnamed = dump_dir_ + L"\\4712_9.9_20200101000000002.dmp";
  WritePendingDump(own, Url());
  WritePendingDump(own_unnamed, L"");  // no url= was given
  WritePendingDump(elsewhere, L"https://elsewhere.example/upload");
  WritePendingDump(other_here, Url());  // another product, the same service
  WritePendingDump(other_unnamed, L"");

  const std::wstring fresh = dump_dir_ + L"\\" + DumpName(4);
  ASSERT_TRUE(WriteWholeFile(fresh, std::string(4096, 'f')));
  EXPECT_EQ(0u, RunReporterFor(fresh, {L"url=" + Url()}));
  std::vector<std::string> delivered;
  for (const ServiceRequest& request : Requests()) delivered.push_back(request.Value("file.name"));
  EXPECT_EQ((std::vector<std::string>{Narrow(FileNameOf(own)),
                                      Narrow(FileNameOf(own_unnamed)),
                                      Narrow(FileNameOf(fresh))}),
            delivered);
  for (const std::wstring& untouched : {elsewhere, other_here, other_unnamed}) {
    EXPECT_TRUE(FileExists(untouched)) << Narrow(untouched);
    EXPECT_TRUE(FileExists(untouched + L".pending")) << Narrow(untouched);
  }
  // A flush without pid= knows no product: it goes by the service alone,
  // and a dump marked for no service stays.
  EXPECT_EQ(0u, RunReporter({L"--flush", dump_dir_, L"url=" + Url()}));
  EXPECT_FALSE(FileExists(other_here));
  EXPECT_TRUE(FileExists(elsewhere));
  EXPECT_TRUE(FileExists(other_unnamed));
  EXPECT_EQ(4u, Requests().size());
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

struct RefusalCase {
  const wchar_t* answer;
  std::string logged;  // after "rejected NAME: "
};

TEST_F(UploadTrouble, ARefusedOrRedirectedDumpIsKeptMarkedRejectedAndNeverSentAgain) {
  const std::string service = "http://127.0.0.1:" + std::to_string(port_);
  const RefusalCase cases[] = {
      {L"400", "HTTP 400: scripted answer 400"},
      // Not followed: the dump would go where nobody sent it.
      {L"302", "HTTP 302 (moved to " + service + "/moved-here; not followed)"},
  };
  for (const RefusalCase& c : cases) {
    const std::wstring dir = dump_dir_ + L"\\" + c.answer;
    const size_t before = Requests().size();
    ASSERT_TRUE(CrashWithReporter(L"url=" + Url(c.answer) + L" " + kFastRetries, dir)
                    .process.finished);
    ASSERT_EQ(before + 1, Requests().size()) << Narrow(c.answer);
    EXPECT_TRUE(Deliveries().empty());
    std::vector<std::wstring> dumps;
    for (const std::wstring& name : ListFiles(dir)) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dmp") == 0) dumps.push_back(name);
    }
    ASSERT_EQ(1u, dumps.size()) << Narrow(c.answer);
    const std::wstring dump = dir + L"\\" + dumps[0];
    EXPECT_TRUE(FileExists(dump + L".rejected")) << Narrow(c.answer);
    EXPECT_FALSE(FileExists(dump + L".pending")) << Narrow(c.answer);
    EXPECT_EQ(0u, LogCount("retry ", dir)) << Narrow(c.answer);
    EXPECT_EQ(1u, LogCount("rejected " + Narrow(dumps[0]) + ": " + c.logged, dir))
        << Narrow(c.answer);

    // Neither a flush nor a new start for it sends it again.
    EXPECT_EQ(0u, RunReporter({L"--flush", dir, L"url=" + Url()}));
    EXPECT_EQ(4u, RunReporterFor(dump, {L"url=" + Url()}));
    EXPECT_EQ(before + 1, Requests().size()) << Narrow(c.answer);
    EXPECT_TRUE(FileExists(dump)) << Narrow(c.answer);
  }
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

struct TrickleCase {
  const wchar_t* answer;
  int exit_code;
  const char* logged;
};

TEST_F(UploadTrouble, AServiceThatTricklesItsAnswerHoldsATryOnlyUntilItsDeadline) {
  // The service trickles for 30 s, a byte each 0.2 s; a try's deadline
  // with timeout-ms=500 is 2 s and a little for the body.
  constexpr DWORD kHeldAtMostMs = 15000;
  const TrickleCase cases[] = {
      {L"trickle-head", reporter::kExitPending, "(timed out: the try's deadline passed)"},
      // The status came: accepted, its id cut where the deadline fell.
      {L"trickle-body", reporter::kExitDelivered, "accepted "},
  };
  int index = 0;
  for (const TrickleCase& c : cases) {
    const std::wstring dump = dump_dir_ + L"\\" + DumpName(index++);
    ASSERT_TRUE(WriteWholeFile(dump, std::string(4096, 't')));
    const DWORD start = GetTickCount();
    EXPECT_EQ(static_cast<DWORD>(c.exit_code),
              RunReporterFor(dump, {L"url=" + Url(c.answer), L"timeout-ms=500",
                                                 L"retry-delays-ms="},
                                          kHeldAtMostMs))
        << Narrow(c.answer);
    std::printf("%s: the reporter ended after %lu ms\n", Narrow(c.answer).c_str(),
                GetTickCount() - start);
    EXPECT_EQ(1u, LogCount(c.logged)) << Narrow(c.answer);
  }
  EXPECT_EQ(2u, Requests().size());
}

TEST_F(UploadTest, AValueWithALineBreakIsLoggedEscapedOnItsOwnLine) {
  const std::wstring dump = dump_dir_ + L"\\" + DumpName(1);
  ASSERT_TRUE(WriteWholeFile(dump, std::string(4096, 'v')));
  const std::wstring forged = L"2026-01-01 00:00:00.000Z [1] accepted forged.dmp: id 1";
  EXPECT_EQ(0u, RunReporter({L"pid=4711", L"version=1.0\r\n" + forged, L"dmpfile=" + dump,
                             L"url=" + Url(), L"50%\x2028x"}));
  EXPECT_EQ(1u, LogCount("version 1.0%0D%0A" + Narrow(forged) + ")"));
  // And the service's answer: a refusal whose text forges a line.
  const std::wstring refused = dump_dir_ + L"\\" + DumpName(2);
  ASSERT_TRUE(WriteWholeFile(refused, std::string(4096, 'r')));
  EXPECT_EQ(4u, RunReporterFor(refused, {L"url=" + Url(L"forge")}));
  EXPECT_EQ(1u, LogCount(": HTTP 400: refused%0D%0A2026-01-01 00:00:00.000Z [1] accepted forged.dmp"));
  EXPECT_EQ(1u, LogCount("ignored \"50%25%u2028x\""));
  const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z \[\d+\] [a-z][^\r]*)");
  for (const std::string& line : LogLines()) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    EXPECT_EQ(std::string::npos, line.find("\xE2\x80\xA8")) << line;
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
