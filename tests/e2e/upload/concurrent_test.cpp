// Reporters at work on one folder at the same moment: each dump, their own
// and the pending ones both try to send first, reaches the service once,
// and the shared log stays whole.
#include <regex>
#include <set>
#include <thread>

#include "upload_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr int kPendingDumps = 3;

TEST_F(UploadTest, TwoReportersAtOnceDeliverEveryDumpOnceAndKeepTheLogWhole) {
  // Pending dumps that both reporters find when they start.
  for (int i = 0; i < kPendingDumps; ++i) {
    const std::wstring dump = dump_dir_ + L"\\" + DumpName(i);
    ASSERT_TRUE(WriteWholeFile(dump, std::string(300000 + i, static_cast<char>('a' + i))));
    ASSERT_EQ(5u, RunReporterFor(dump, {L"marker=pending"}));  // no url=: left pending
    ASSERT_TRUE(FileExists(dump + L".pending"));
  }

  const std::wstring para = L"url=" + Url() + L" " + kFastRetries;
  CrashHostRun runs[2];
  std::thread second([&] {
    CrashHostLaunch launch;
    // The same product, another version: a dump of its own name.
    launch.arguments = {L"--pid",  kHostPidText, L"--vid",    L"2.6.0-e2e",  L"--cmd",   BinDir() + L"\\" + kCrashReporter,
                        L"--para", para,    L"--dmpdir", dump_dir_, L"--crash", L"av-main"};
    runs[1] = RunCrashHost(scratch_, launch);
  });
  runs[0] = CrashWithReporter(para);
  second.join();
  ASSERT_TRUE(runs[0].process.finished && runs[1].process.finished);

  const std::vector<ServiceRequest> delivered = Deliveries();
  std::multiset<std::string> names;
  for (const ServiceRequest& request : delivered) names.insert(request.Value("file.name"));
  EXPECT_EQ(static_cast<size_t>(kPendingDumps + 2), delivered.size());
  EXPECT_EQ(delivered.size(), std::set<std::string>(names.begin(), names.end()).size())
      << "a dump arrived twice";
  EXPECT_EQ(delivered.size(), Requests().size());
  size_t markers = 0;
  for (const ServiceRequest& request : delivered) markers += request.Field("marker") == "pending";
  EXPECT_EQ(static_cast<size_t>(kPendingDumps), markers);
  EXPECT_TRUE(Dumps().empty());

  // Every line whole: a time, a process, an action.
  const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z \[\d+\] [a-z][^\r]*)");
  const std::vector<std::string> lines = LogLines();
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_EQ(static_cast<size_t>(kPendingDumps + 2), LogCount("started for "));
  EXPECT_EQ(static_cast<size_t>(kPendingDumps + 2), LogCount("accepted "));
}

}  // namespace
}  // namespace test
}  // namespace crash
