// The client table's look-up and text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "records/client_info.h"

namespace crash {
namespace {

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

TEST(ClientInfoFromAnotherProcess, EveryTextEndsInsideItsField) {
  ClientInfoEntry entries[2];
  std::memset(entries, 'x', sizeof(entries));
  TerminateClientInfo(entries, 2);
  for (const ClientInfoEntry& entry : entries) {
    EXPECT_EQ(wcslen(entry.name), static_cast<size_t>(kNameUnits - 1));
    EXPECT_EQ(wcslen(entry.value), static_cast<size_t>(kValueUnits - 1));
  }
}

}  // namespace
}  // namespace crash
