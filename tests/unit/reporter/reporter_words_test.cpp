// The module's words as a bug reporter reads them back.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reporter/reporter.h"
#include "reporter/reporter_words.h"
#include "win/text.h"

namespace crash {
namespace {

struct WordCase {
  const wchar_t* word;
  ModuleWordRead read;
  const wchar_t* pid;  // what pid holds after; null: still not read
};

TEST(ReporterWords, KeysMatchWhateverTheirCaseAndTheFirstOfEachCounts) {
  const WordCase cases[] = {
      {L"pid=7", ModuleWordRead::kTaken, L"7"},
      {L"PID=7", ModuleWordRead::kTaken, L"7"},
      {L"Pid=", ModuleWordRead::kTaken, L""},
      {L"pid=a=b", ModuleWordRead::kTaken, L"a=b"},
      {L"pid", ModuleWordRead::kOther, nullptr},
      {L"pidx=7", ModuleWordRead::kOther, nullptr},
      {L"pi=7", ModuleWordRead::kOther, nullptr},
      {L"=7", ModuleWordRead::kOther, nullptr},
      {L" pid=7", ModuleWordRead::kOther, nullptr},
      // Only ASCII letters fold: a dotless or dotted I is another letter.
      {L"p\x0130" L"d=7", ModuleWordRead::kOther, nullptr},
      {L"url=http://h/", ModuleWordRead::kOther, nullptr},
  };
  for (const WordCase& c : cases) {
    ReporterModuleWords words;
    EXPECT_EQ(c.read, ReadModuleWord(c.word, words)) << Utf8(c.word);
    EXPECT_EQ(c.pid != nullptr, words.has_pid) << Utf8(c.word);
    if (c.pid != nullptr) {
      EXPECT_EQ(c.pid, words.pid) << Utf8(c.word);
    }
    EXPECT_FALSE(words.has_version || words.has_dump) << Utf8(c.word);
  }
}

TEST(ReporterWords, ARepeatedWordInAnyCaseChangesNothing) {
  ReporterModuleWords words;
  EXPECT_EQ(ModuleWordRead::kTaken, ReadModuleWord(L"dmpfile=C:\\d\\x.dmp", words));
  for (const wchar_t* again : {L"dmpfile=C:\\other.dmp", L"DMPFILE=C:\\other.dmp",
                               L"DmpFile=", L"dmpfile=C:\\d\\x.dmp"}) {
    EXPECT_EQ(ModuleWordRead::kRepeated, ReadModuleWord(again, words)) << Utf8(again);
    EXPECT_EQ(L"C:\\d\\x.dmp", words.dump_path);
  }
}

// Every word the composer writes is read back as it was given, once the
// line is split by the Windows rules as a reporter's runtime splits it.
TEST(ReporterWords, ReadBackWhatTheComposerWrote) {
  wchar_t line[kCommandLineUnits];
  ASSERT_TRUE(ComposeReporterCommandLine(L"4711", L"2.5 beta", L"C:\\Program Files\\r.exe",
                                         L"lang=en PID=1", L"C:\\my dumps\\x.dmp", line));
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line, &count);
  ASSERT_NE(nullptr, argv);
  std::vector<std::wstring> split(argv + 1, argv + count);
  LocalFree(argv);
  ReporterModuleWords words;
  std::vector<std::wstring> others;
  std::vector<std::wstring> repeated;
  for (const std::wstring& word : split) {
    const ModuleWordRead read = ReadModuleWord(word, words);
    if (read == ModuleWordRead::kOther) others.push_back(word);
    if (read == ModuleWordRead::kRepeated) repeated.push_back(word);
  }
  EXPECT_EQ(L"4711", words.pid);
  // A version with a space is two words on the line: the module does not
  // quote it.
  EXPECT_EQ(L"2.5", words.version);
  EXPECT_EQ(L"C:\\my dumps\\x.dmp", words.dump_path);
  EXPECT_EQ((std::vector<std::wstring>{L"beta", L"lang=en"}), others);
  EXPECT_EQ((std::vector<std::wstring>{L"PID=1"}), repeated);
}

}  // namespace
}  // namespace crash
