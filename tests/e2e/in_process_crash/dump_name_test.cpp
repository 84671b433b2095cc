// Versions that no file name can hold as they are: quotes, slashes, wild
// cards, control units, unpaired surrogates, and backslashes with dots that
// would lead out of the dump directory. The dump still comes, as one file
// directly in the dump directory, and the reporter is given its path.
#include "generated_input.h"
#include "hex_text.h"
#include "stress_fixture.h"

namespace crash {
namespace test {
namespace {

class DumpNameTest : public StressTest {
 protected:
  void ExpectOneDumpInTheDirectory(const std::wstring& vid);
};

TEST_F(DumpNameTest, VersionThatNoFileNameCanHoldStillGivesOneDumpInTheDirectory) {
  const std::wstring cases[] = {
      L"1.0 \"rc\"", L"2.5/beta",     L"x*y?", L"<a>|b",        L"tab\there",
      L"a:b",        L"lone \xD800!", L"a\\b", L"\\..\\..\\up",
  };
  const std::wstring base_dir = dump_dir_;
  for (const std::wstring& vid : cases) {
    SCOPED_TRACE(Narrow(vid));
    dump_dir_ = base_dir + L"_" + std::to_wstring(&vid - cases);
    ExpectOneDumpInTheDirectory(vid);
  }
}

void DumpNameTest::ExpectOneDumpInTheDirectory(const std::wstring& vid) {
  {
    size_t runs_before = ReporterRuns();
    CrashHostRun run = RunCrashHost(
        scratch_, Launch(kCrashHost, L"av-main",
                         {L"--hex", L"--vid", crash_host::HexText(vid), L"--cmd",
                          crash_host::HexText(reporter_), L"--para", crash_host::HexText(kHostPara),
                          L"--dmpdir", crash_host::HexText(dump_dir_)}));
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(kAccessViolation, run.process.exit_code);
    ASSERT_EQ(1u, run.dump_files.size()) << "the dump was lost";
    const std::wstring& name = run.dump_files[0];
    EXPECT_EQ(std::wstring(kHostPidText).size() + 1 + vid.size() + 1 + 17 + 4, name.size());
    EXPECT_EQ(std::wstring(kHostPidText) + L"_", name.substr(0, 5));
    // Nothing was made below the dump directory or beside it.
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((dump_dir_ + L"\\*").c_str(), &entry);
    size_t entries = 0;
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (std::wstring(entry.cFileName) != L"." && std::wstring(entry.cFileName) != L"..")
          ++entries;
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    EXPECT_EQ(1u, entries);
    for (const std::wstring& file : ListFiles(scratch_.path())) {
      EXPECT_EQ(std::wstring::npos, file.find(L".dmp")) << Narrow(file);
    }
    EXPECT_TRUE(ReadDump(dump_dir_ + L"\\" + name));
    EXPECT_EQ(runs_before + 1, ReporterRuns());
    ASSERT_TRUE(run.record);
    EXPECT_NE(std::wstring::npos, run.record->find(L" version=" + vid + L" "));
    EXPECT_NE(std::wstring::npos,
              run.record->find(L"\"dmpfile=" + dump_dir_ + L"\\" + name + L"\""));
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
