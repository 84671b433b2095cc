// A file under a dump's name that is not a whole dump (what a full disk
// leaves) is never sent: the reporter says why, exits 6, and keeps it
// marked rejected so that no later start or flush tries it again.
#include "reporter_run.h"
#include "upload_fixture.h"

namespace crash {
namespace test {
namespace {

TEST_F(UploadTest, AFileThatIsNotAWholeDumpIsRefusedAndNeverSent) {
  const std::string whole = WholeDumpBytes(4096, 'w');
  struct Case {
    const char* what;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"empty", "", "is shorter than a dump's header"},
      {"cut in its header", whole.substr(0, 20), "is shorter than a dump's header"},
      {"cut in its stream", whole.substr(0, 2048), "is cut inside a stream"},
      {"no dump", std::string(4096, 'x'), "has no dump header"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::wstring name = DumpName(index++);
    const std::wstring dump = dump_dir_ + L"\\" + name;
    ASSERT_TRUE(WriteWholeFile(dump, c.bytes)) << c.what;
    EXPECT_EQ(static_cast<DWORD>(reporter::kExitNotWhole), RunReporterFor(dump, {L"url=" + Url()}))
        << c.what;
    EXPECT_EQ(1u, LogCount("refused " + Narrow(name) + ": not a whole dump: the file " + c.why))
        << c.what;
    EXPECT_TRUE(FileExists(dump)) << c.what;
    EXPECT_TRUE(FileExists(dump + L".rejected")) << c.what;
    // Without an address either, it is not kept for later.
    EXPECT_EQ(static_cast<DWORD>(reporter::kExitDelivered),
              RunReporter({L"--flush", dump_dir_, L"url=" + Url()}))
        << c.what;
  }
  EXPECT_TRUE(Requests().empty()) << "a file that is not a dump was sent";

  // The same bytes made whole go.
  const std::wstring dump = dump_dir_ + L"\\" + DumpName(index++);
  ASSERT_TRUE(WriteWholeFile(dump, whole));
  EXPECT_EQ(static_cast<DWORD>(reporter::kExitDelivered), RunReporterFor(dump, {L"url=" + Url()}));
  EXPECT_EQ(1u, Deliveries().size());
}

TEST_F(UploadTest, ACutFileWithoutAnAddressIsRefusedNotLeftPending) {
  const std::wstring name = DumpName(0);
  const std::wstring dump = dump_dir_ + L"\\" + name;
  ASSERT_TRUE(WriteWholeFile(dump, WholeDumpBytes(4096, 'w').substr(0, 100)));
  EXPECT_EQ(static_cast<DWORD>(reporter::kExitNotWhole), RunReporterFor(dump, {}));
  EXPECT_FALSE(FileExists(dump + L".pending"));
  EXPECT_TRUE(FileExists(dump + L".rejected"));
}

}  // namespace
}  // namespace test
}  // namespace crash
