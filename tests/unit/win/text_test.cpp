// Text and paths as the tools share them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "win/text.h"

namespace crash {
namespace {

// One row per escaping rule: `text` goes in, `logged` must come out unit for unit, and `what`
// labels the row when it fails.
struct EscapeCase {
  const char* what;
  std::wstring text;
  std::wstring logged;
};

TEST(LogValues, EveryUnitThatCouldEndOrDisguiseALineIsEscapedAndNothingElse) {
  // Some literals are split because a hex escape takes in every hex digit after it: \x85b would be
  // one unit, not U+0085 and a b. The row with the NUL gives its length, 6, since a conversion
  // from the plain literal would stop at the NUL.
  const EscapeCase cases[] = {
      {"plain", L"2.5.0", L"2.5.0"},
      {"a path stays readable", L"C:\\Dumps\\a b.dmp", L"C:\\Dumps\\a b.dmp"},
      {"a line break forges no line", L"1.0\r\n2026-01-01 [1] accepted x", L"1.0%0D%0A2026-01-01 [1] accepted x"},
      {"the escape itself", L"50%", L"50%25"},
      {"an escape that is already there", L"%0A", L"%250A"},
      {"tab, NUL and DEL", std::wstring(L"a\tb\0c\x7F", 6), L"a%09b%00c%7F"},
      {"C1 controls (NEL)", L"a\x85" L"b\x9F", L"a%85b%9F"},
      {"Unicode line and paragraph separators", L"a\x2028" L"b\x2029", L"a%u2028b%u2029"},
      {"bidirectional overrides", L"\x202E" L"gpj.exe\x2066", L"%u202Egpj.exe%u2066"},
      {"letters beyond ASCII stay", L"J\x00FCrgen \x65E5\x672C", L"J\x00FCrgen \x65E5\x672C"},
      {"a surrogate pair stays", L"\xD83D\xDE00", L"\xD83D\xDE00"},
      {"an unpaired surrogate", L"a\xD83D" L"b\xDE00", L"a%uD83Db%uDE00"},
      {"empty", L"", L""},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(c.logged, EscapeLogValue(c.text)) << c.what;
  }
}

struct PathCase {
  const wchar_t* path;
  const wchar_t* folder;
  const wchar_t* name;
};

TEST(PathPieces, SplitAtTheLastBackslashOrSlash) {
  const PathCase cases[] = {
      {L"C:\\a\\app.exe", L"C:\\a", L"app.exe"},
      {L"/usr/lib/lib.so", L"/usr/lib", L"lib.so"},
      {L"C:\\a/b\\c.dmp", L"C:\\a/b", L"c.dmp"},
      {L"C:\\x.dmp", L"C:", L"x.dmp"},
      {L"C:\\dir\\", L"C:\\dir", L""},
      {L"name", L".", L"name"},
      {L"", L".", L""},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(c.folder, FolderOf(c.path)) << Utf8(c.path);
    EXPECT_EQ(c.name, FileNameOf(c.path)) << Utf8(c.path);
  }
}

TEST(Utf8, EncodesEveryPlaneAndBack) {
  // U+00E9, U+20AC and U+1F600 (a surrogate pair) in UTF-16 and in UTF-8,
  // the bytes written out so that the expectation does not come from the
  // code under test.
  const std::wstring wide = L"a\x00E9\x20AC\xD83D\xDE00";
  // One to four bytes per character. The surrogate pair D83D DE00 must join into the single
  // sequence F0 9F 98 80, not become two sequences of three bytes.
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(utf8, Utf8(wide));
  EXPECT_EQ(wide, Wide(utf8));
  EXPECT_EQ("", Utf8(L""));
  EXPECT_EQ(L"", Wide(""));
}

TEST(Utf8, KeepsEmbeddedNulsAndReplacesUnpairedSurrogates) {
  EXPECT_EQ(std::string("a\0b", 3), Utf8(std::wstring(L"a\0b", 3)));
  EXPECT_EQ("x\xEF\xBF\xBDy", Utf8(L"x\xD800y"));
  // The byte FF occurs nowhere in valid UTF-8, so it turns into one U+FFFD and the letters around
  // it survive.
  EXPECT_EQ(L"x\xFFFDy", Wide("x\xFFy"));
}

TEST(ExecutableFolder, IsTheFolderOfThisProgram) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::wstring folder = ExecutableFolder();
  EXPECT_EQ(std::wstring(path).substr(0, folder.size() + 1), folder + L"\\");
  // No further backslash may follow: the folder is the program's direct parent, not one higher up,
  // which the prefix check alone would accept.
  EXPECT_EQ(std::wstring::npos, std::wstring(path).find(L'\\', folder.size() + 1));
}

// The system's own converter is the independent judge: for every kind of
// unit (ASCII, two and three bytes, pairs, lone and reversed surrogates)
// the hand-written one gives the same bytes.
TEST(Utf8Into, AgreesWithTheSystemsConverter) {
  const std::wstring cases[] = {
      L"",
      L"plain ascii",
      L"\u00e9t\u00e9 \u07ff \u0800 \u20ac \uffff",
      L"\U0001F600 \U0010FFFF",
      std::wstring(L"a") + wchar_t(0xd800) + L"z",
      std::wstring(L"a") + wchar_t(0xdc00) + wchar_t(0xd800),
      std::wstring(1, wchar_t(0xdbff)),
  };
  for (const std::wstring& text : cases) {
    char system[64] = {};
    // WideCharToMultiByte fails on a length of 0, so the empty case has its result written down
    // here.
    const int expected = text.empty() ? 0
                                      : WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                                            static_cast<int>(text.size()), system,
                                                            sizeof(system), nullptr, nullptr);
    char own[64] = {};
    ASSERT_EQ(expected, Utf8Into(text.data(), text.size(), own, sizeof(own))) << Utf8(text);
    EXPECT_EQ(std::string(system, expected), std::string(own, expected));
    EXPECT_EQ(std::string(system, expected), Utf8(text));
  }
}

TEST(Utf8Into, RefusesWhatDoesNotFit) {
  char out[4] = {};
  // The euro sign takes three bytes and the exclamation mark one, so 4 fills the buffer exactly,
  // with no room kept for a terminator.
  EXPECT_EQ(4, Utf8Into(L"\u20ac!", 2, out, 4));
  EXPECT_EQ(-1, Utf8Into(L"\u20ac!!", 3, out, 4));
  EXPECT_EQ(-1, Utf8Into(L"a\U0001F600", 3, out, 4));
  EXPECT_EQ(0, Utf8Into(L"", 0, nullptr, 0));
}

}  // namespace
}  // namespace crash
