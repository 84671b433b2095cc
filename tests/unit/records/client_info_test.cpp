#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <string>

#include "module/arguments.h"
#include "module/module_testing.h"

namespace crash {
namespace {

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
    for (wchar_t& unit : out) unit = L'?';
    ASSERT_TRUE(RenderPid(c.pid, out)) << c.text;
    EXPECT_EQ(std::wstring(c.text), std::wstring(out));
    for (size_t i = wcslen(c.text); i < kPidTextUnits; ++i) EXPECT_EQ(L'\0', out[i]);
  }
  wchar_t out[kPidTextUnits];
  ASSERT_TRUE(RenderPid(INT_MIN, out));
  EXPECT_EQ(11u, wcslen(out));
}

TEST(FillClientInfo, StoresTheFiveValuesInTheirOrder) {
  ClientInfoEntry entries[kClientInfoCount] = {};
  ASSERT_TRUE(FillClientInfo(-42, L"2.5.0", nullptr, nullptr, L"X:", entries));
  const wchar_t* expected[kClientInfoCount][2] = {
      {L"PID", L"-42"}, {L"VID", L"2.5.0"}, {L"CMD", L""}, {L"PARA", L""}, {L"DMPDIR", L"X:"}};
  for (int i = 0; i < kClientInfoCount; ++i) {
    EXPECT_EQ(std::wstring(expected[i][0]), std::wstring(entries[i].name));
    EXPECT_EQ(std::wstring(expected[i][1]), std::wstring(entries[i].value));
  }

  ASSERT_TRUE(FillClientInfo(1, L"", k255.c_str(), L"a \"b\"", kDir255.c_str(), entries));
  EXPECT_EQ(std::wstring(L""), std::wstring(entries[kVidIndex].value));
  EXPECT_EQ(k255, std::wstring(entries[kCmdIndex].value));
  EXPECT_EQ(std::wstring(L"a \"b\""), std::wstring(entries[kParaIndex].value));
  EXPECT_EQ(kDir255, std::wstring(entries[kDmpDirIndex].value));
}

TEST(FindClientValue, MatchesWholeNamesExactly) {
  ClientInfoEntry entries[4] = {};
  CopyText(entries[0].name, kNameUnits, L"PID");
  CopyText(entries[0].value, kValueUnits, L"1");
  CopyText(entries[1].name, kNameUnits, L"VID");
  CopyText(entries[1].value, kValueUnits, L"first");
  CopyText(entries[2].name, kNameUnits, L"VID");
  CopyText(entries[2].value, kValueUnits, L"second");
  // A name field without a terminator is not read beyond its 64 units.
  for (wchar_t& unit : entries[3].name) unit = L'N';
  CopyText(entries[3].value, kValueUnits, L"corrupt");

  EXPECT_EQ(std::wstring(L"1"), FindClientValue(entries, 4, L"PID"));
  EXPECT_EQ(std::wstring(L"second"), FindClientValue(entries, 4, L"VID"));
  EXPECT_EQ(nullptr, FindClientValue(entries, 1, L"VID"));
  const std::wstring long_name(kNameUnits + 1, L'N');
  const wchar_t* absent[] = {L"pid", L"PI", L"PIDX", L"", L"CMD", long_name.c_str()};
  for (const wchar_t* name : absent) EXPECT_EQ(nullptr, FindClientValue(entries, 4, name));
  EXPECT_EQ(nullptr, FindClientValue(entries, 0, L"PID"));
  EXPECT_EQ(nullptr, FindClientValue(nullptr, 4, L"PID"));
  EXPECT_EQ(nullptr, FindClientValue(entries, 4, nullptr));
}

TEST(TextEquals, ComparesUnitsAndLength) {
  EXPECT_TRUE(TextEquals(L"", L""));
  EXPECT_TRUE(TextEquals(L"DMPDIR", L"DMPDIR"));
  EXPECT_FALSE(TextEquals(L"DMPDIR", L"DMPDI"));
  EXPECT_FALSE(TextEquals(L"DMPDI", L"DMPDIR"));
  EXPECT_FALSE(TextEquals(L"dmpdir", L"DMPDIR"));
}

TEST(CopyText, CopiesWhatFitsAndRefusesTheRest) {
  wchar_t out[4];
  EXPECT_TRUE(CopyText(out, 4, L"abc"));
  EXPECT_EQ(std::wstring(L"abc"), std::wstring(out));
  EXPECT_FALSE(CopyText(out, 4, L"abcd"));
  EXPECT_EQ(L'\0', out[0]);
  EXPECT_TRUE(CopyText(out, 4, nullptr));
  EXPECT_EQ(L'\0', out[0]);
  out[0] = L'x';
  EXPECT_FALSE(CopyText(out, 0, L""));
  EXPECT_EQ(L'x', out[0]);
}

}  // namespace
}  // namespace crash
