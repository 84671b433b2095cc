// A dump whose state cannot be written is never lost for it: the failure
// is logged, the dump stays, and nothing is removed after it.
#include "upload_fixture.h"

namespace crash {
namespace test {
namespace {

struct FailedMarkCase {
  const char* what;
  const wchar_t* answer;  // empty: no url= given
  const wchar_t* blocked;  // the sidecar that cannot be written
  DWORD exit_code;
};

TEST_F(UploadTest, AMarkThatCannotBeWrittenIsLoggedAndTheDumpStays) {
  const FailedMarkCase cases[] = {
      {"accepted, cannot be marked uploaded", L"200", L".uploaded", 0},
      {"refused, cannot be marked rejected", L"400", L".rejected", 4},
      {"no url=, cannot be marked pending", L"", L".pending", 5},
  };
  int index = 0;
  for (const FailedMarkCase& c : cases) {
    const std::wstring name = DumpName(index++);
    const std::wstring dump = dump_dir_ + L"\\" + name;
    ASSERT_TRUE(WriteWholeFile(dump, std::string(4096, 'm')));
    // A folder in the sidecar's place: creating the file there fails.
    ASSERT_TRUE(CreateDirectoryW((dump + c.blocked).c_str(), nullptr));
    std::vector<std::wstring> para = {kFastRetries};
    if (c.answer[0] != L'\0') para.push_back(L"url=" + Url(c.answer));
    EXPECT_EQ(c.exit_code, RunReporterFor(dump, para)) << c.what;

    EXPECT_TRUE(FileExists(dump)) << c.what;
    const std::string state(c.blocked + 1, c.blocked + wcslen(c.blocked));
    EXPECT_EQ(1u, LogCount("cannot mark " + Narrow(name) + " " + state)) << c.what;
    EXPECT_EQ(0u, LogCount("removed " + Narrow(name))) << c.what;
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
