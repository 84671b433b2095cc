// A crash's dump reaches the collection service: the bytes as written,
// every field and annotation, the service's crash id in the log; the dump
// goes after its acceptance unless the host keeps it.
#include "test_dump.h"
#include "upload_fixture.h"

namespace crash {
namespace test {
namespace {

TEST_F(UploadTest, ACrashDeliversItsDumpByteForByteWithEveryFieldAndAnnotation) {
  const CrashHostRun run = CrashWithReporter(
      L"url=" + Url() + L" product=e2e-app keep-uploaded=1 lang=en \"title=crash test\" "
      L"user=J\u00fcrgen " + kFastRetries);
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);

  const std::vector<std::wstring> dumps = Dumps();
  ASSERT_EQ(1u, dumps.size());
  const std::wstring dump = dump_dir_ + L"\\" + dumps[0];
  const std::vector<ServiceRequest> requests = Requests();
  ASSERT_EQ(1u, requests.size());
  const ServiceRequest& delivery = requests[0];
  EXPECT_TRUE(delivery.Accepted());

  const std::vector<std::pair<std::string, std::string>> expected_fields = {
      {"product", "e2e-app"}, {"version", Narrow(kHostVid)}, {"pid", Narrow(kHostPidText)},
      {"lang", "en"},         {"title", "crash test"},       {"user", "J\xC3\xBCrgen"},
  };
  EXPECT_EQ(expected_fields, delivery.fields);
  EXPECT_EQ(Narrow(dumps[0]), delivery.Value("file.name"));
  EXPECT_EQ("application/octet-stream", delivery.Value("file.type"));

  std::optional<std::string> local = ReadWholeFile(dump);
  std::optional<std::string> received = SavedDump(delivery);
  ASSERT_TRUE(local && received);
  EXPECT_EQ(local->size(), received->size());
  EXPECT_TRUE(*local == *received) << "the bytes differ";
  // Compressed on the wire by default, to a fraction of the plain body.
  EXPECT_EQ("gzip", delivery.Value("encoding"));
  EXPECT_LT(std::stoull(delivery.Value("length")), std::stoull(delivery.Value("plain_length")) / 2);
  // What arrived is the crash's dump, as dbghelp reads it.
  std::optional<DumpContents> contents = ReadDump(SavedDumpPath(delivery));
  ASSERT_TRUE(contents && contents->exception);
  EXPECT_EQ(kAccessViolation, contents->exception->code);

  // Kept, marked so that no later start sends it again.
  EXPECT_TRUE(FileExists(dump + L".uploaded"));
  EXPECT_FALSE(FileExists(dump + L".pending"));
  EXPECT_EQ(1u, LogCount("started for " + Narrow(dumps[0])));
  EXPECT_EQ(1u, LogCount("uploading " + Narrow(dumps[0])));
  // The test's service is on http://127.0.0.1.
  EXPECT_EQ(1u, LogCount("the url is http://: the dump and its fields travel unencrypted"));
  EXPECT_EQ(1u, LogCount("accepted " + Narrow(dumps[0]) + ": id " + delivery.Value("id")));

  // A second start for the same dump sends nothing.
  EXPECT_EQ(0u, RunReporterFor(dump, {L"url=" + Url()}));
  EXPECT_EQ(1u, Requests().size());
}

TEST_F(UploadTest, AnAcceptedDumpIsRemovedWithItsSidecarsUnlessKept) {
  const CrashHostRun run = CrashWithReporter(L"url=" + Url() + L" " + kFastRetries);
  ASSERT_TRUE(run.process.finished);
  ASSERT_EQ(1u, Deliveries().size());
  const std::string name = Deliveries()[0].Value("file.name");
  // Only the log and the record of the day's uploads stay.
  EXPECT_EQ((std::vector<std::wstring>{kReporterLog, L"crash_reporter.uploads"}),
            ListFiles(dump_dir_));
  EXPECT_EQ(1u, LogCount("accepted " + name));
  EXPECT_EQ(1u, LogCount("removed " + name + " after its upload"));
  // The product defaults to the reporter's own name.
  EXPECT_EQ("crash_reporter", Deliveries()[0].Field("product"));
}

struct EncodingCase {
  const wchar_t* setting;
  bool random;  // bytes that do not shrink
  const char* encoding;
  size_t bytes;
};

TEST_F(UploadTest, TheBodyIsGzipUnlessGzipIsOffAndEitherWayTheDumpArrivesWhole) {
  // 512 KiB are judged whole; 12 MiB of random bytes by their first 8 MiB.
  const EncodingCase cases[] = {{L"gzip=1", false, "gzip", 512 * 1024},
                                {L"gzip=0", false, "identity", 512 * 1024},
                                {L"gzip=1", true, "identity", 512 * 1024},
                                {L"gzip=1", true, "identity", 12 * 1024 * 1024},
                                {L"gzip=1", false, "gzip", 12 * 1024 * 1024}};
  int index = 0;
  for (const EncodingCase& c : cases) {
    const std::wstring dump = dump_dir_ + L"\\" + DumpName(index++);
    // Pages of zeros and a few bytes that differ, as in a dump.
    std::string bytes(c.bytes, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i >> 12);
    uint32_t seed = 12345;
    for (size_t i = 0; c.random && i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>((seed = seed * 1103515245 + 12345) >> 23);
    }
    ASSERT_TRUE(WriteWholeFile(dump, bytes));
    EXPECT_EQ(0u, RunReporterFor(dump, {L"url=" + Url(), c.setting, L"keep-uploaded=1"}))
        << c.encoding;
    const std::vector<ServiceRequest> delivered = Deliveries();
    ASSERT_EQ(static_cast<size_t>(index), delivered.size()) << c.encoding;
    const ServiceRequest& request = delivered.back();
    const std::string label =
        Narrow(c.setting) + (c.random ? " random " : " pages ") + std::to_string(c.bytes);
    EXPECT_EQ(c.encoding, request.Value("encoding")) << label;

    EXPECT_EQ(request.Value("length"), request.Value("received"));
    const uint64_t wire = std::stoull(request.Value("length"));
    const uint64_t plain = std::stoull(request.Value("plain_length"));
    if (std::string(c.encoding) == "gzip") {
      EXPECT_LT(wire, plain / 20) << "zero pages shrink";
    } else {
      EXPECT_EQ(wire, plain) << label;
    }
    EXPECT_EQ(bytes, SavedDump(request).value_or("")) << label;
    EXPECT_EQ(1u, LogCount("sent " + request.Value("file.name") + ": " + request.Value("length") +
                           " bytes on the wire, " +
                           (std::string(c.encoding) == "gzip" ? "gzip" : "plain")))
        << label;
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
