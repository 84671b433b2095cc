/*
 * Checks the path of the init arguments from the caller to the crash server: they are first
 * accepted or refused as a set, then written as text into a fixed array of name and value entries.
 * Tables of cases sit on both sides of each length limit. The process id is rendered separately,
 * because it is the one value that arrives as a number. Buffers are filled with other content
 * beforehand where leftovers could hide a mistake.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <string>

#include "module/arguments.h"
#include "module/module_state.h"

namespace crash {
namespace {

// 255 units is the longest text accepted and 256 the first refused. The folder texts count their
// "D:" as well: 2 + 253 = 255.
const std::wstring k255(255, L'v');
const std::wstring k256(256, L'v');
const std::wstring kDir255 = L"D:" + std::wstring(253, L'd');
const std::wstring kDir256 = L"D:" + std::wstring(254, L'd');

struct ArgumentsCase {
  int32_t pid;
  const wchar_t* vid;
  const wchar_t* cmd;
  const wchar_t* para;
  const wchar_t* dmpdir;
  bool accepted;
};

// Only a zero process id is refused; negative ones pass. The version and the folder must not be
// null, while the command and its parameters may be. The folder is judged by its second unit,
// which has to be a colon: "7:" and "::relative" pass, "D\:" does not.
TEST(InitArguments, AppliesEveryRule) {
  const ArgumentsCase cases[] = {
      {1, L"v", L"c", L"p", L"D:\\dumps", true},
      {0, L"v", L"c", L"p", L"D:\\dumps", false},
      {-1, L"v", L"c", L"p", L"D:\\dumps", true},
      {INT_MIN, L"v", L"c", L"p", L"D:\\dumps", true},
      {1, nullptr, L"c", L"p", L"D:\\dumps", false},
      {1, L"", L"c", L"p", L"D:\\dumps", true},
      {1, L"v", nullptr, nullptr, L"D:\\dumps", true},
      {1, L"v", L"", L"", L"D:\\dumps", true},
      {1, L"v", L"c", L"p", nullptr, false},
      {1, L"v", L"c", L"p", L"", false},
      {1, L"v", L"c", L"p", L"D", false},
      {1, L"v", L"c", L"p", L"\\\\server\\share", false},
      {1, L"v", L"c", L"p", L"D\\:", false},
      {1, L"v", L"c", L"p", L"X:", true},
      {1, L"v", L"c", L"p", L"7:", true},
      {1, L"v", L"c", L"p", L"::relative", true},
      {1, k255.c_str(), k255.c_str(), k255.c_str(), kDir255.c_str(), true},
      {1, k256.c_str(), L"c", L"p", L"D:\\dumps", false},
      {1, L"v", k256.c_str(), L"p", L"D:\\dumps", false},
      {1, L"v", L"c", k256.c_str(), L"D:\\dumps", false},
      {1, L"v", L"c", L"p", kDir256.c_str(), false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const ArgumentsCase& c = cases[i];
    EXPECT_EQ(c.accepted, AreInitArgumentsValid(c.pid, c.vid, c.cmd, c.para, c.dmpdir))
        << "case " << i;
  }
}

TEST(RenderPid, WritesSignedDecimalIntoAZeroFilledBuffer) {
  const struct {
    int32_t pid;
    const wchar_t* text;
  } cases[] = {{1, L"1"}, {4711, L"4711"}, {-1, L"-1"}, {INT_MAX, L"2147483647"},
               {INT_MIN, L"-2147483648"}};
  for (const auto& c : cases) {
    wchar_t out[kPidTextUnits];
    // Filled with "?" so that any unit RenderPid leaves untouched shows up in the check for zeros.
    for (wchar_t& unit : out) unit = L'?';
    ASSERT_TRUE(RenderPid(c.pid, out)) << c.text;
    EXPECT_EQ(std::wstring(c.text), std::wstring(out));
    for (size_t i = wcslen(c.text); i < kPidTextUnits; ++i) EXPECT_EQ(L'\0', out[i]);
  }
  wchar_t out[kPidTextUnits];
  // The longest text there is: a sign and ten digits, so the buffer must hold at least 12 units
  // with the terminator.
  ASSERT_TRUE(RenderPid(INT_MIN, out));
  EXPECT_EQ(11u, wcslen(out));
}

TEST(FillClientInfo, StoresTheFiveValuesInTheirOrder) {
  ClientInfoEntry entries[kClientInfoCount] = {};
  // The null command and parameters are stored as empty strings, so a reader finds all five
  // entries.
  ASSERT_TRUE(FillClientInfo(-42, L"2.5.0", nullptr, nullptr, L"X:", entries));
  const wchar_t* expected[kClientInfoCount][2] = {
      {L"PID", L"-42"}, {L"VID", L"2.5.0"}, {L"CMD", L""}, {L"PARA", L""}, {L"DMPDIR", L"X:"}};
  for (int i = 0; i < kClientInfoCount; ++i) {
    EXPECT_EQ(std::wstring(expected[i][0]), std::wstring(entries[i].name));
    EXPECT_EQ(std::wstring(expected[i][1]), std::wstring(entries[i].value));
  }

  // The array is filled again without being cleared, so the empty version has to replace "2.5.0"
  // completely. Quotes inside a value are stored unchanged.
  ASSERT_TRUE(FillClientInfo(1, L"", k255.c_str(), L"a \"b\"", kDir255.c_str(), entries));
  EXPECT_EQ(std::wstring(L""), std::wstring(entries[kVidIndex].value));
  EXPECT_EQ(k255, std::wstring(entries[kCmdIndex].value));
  EXPECT_EQ(std::wstring(L"a \"b\""), std::wstring(entries[kParaIndex].value));
  EXPECT_EQ(kDir255, std::wstring(entries[kDmpDirIndex].value));
}

}  // namespace
}  // namespace crash
