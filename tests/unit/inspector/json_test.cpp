// The JSON writer: string escaping from UTF-16, and values written compact.
#include <gtest/gtest.h>

#include <string>

#include "json.h"

namespace crash {
namespace inspector {
namespace {

// The expected text holds the exact output bytes, surrounding quotes included.
struct QuoteCase {
  std::wstring text;
  std::string expected;
};

TEST(JsonQuote, EscapesWhatJsonRequiresAndWritesUtf8) {
  const QuoteCase cases[] = {
      {L"", "\"\""},
      {L"plain text / path", "\"plain text / path\""},
      {L"a\"b\\c", "\"a\\\"b\\\\c\""},
      {L"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {L"\x01\x1F", "\"\\u0001\\u001F\""},
      {std::wstring(L"a\0b", 3), "\"a\\u0000b\""},
      {L"\x7F", "\"\x7F\""},
      {L"Z:\\build\\app.exe", "\"Z:\\\\build\\\\app.exe\""},
      {L"caf\u00E9", "\"caf\xC3\xA9\""},
      {L"\u20AC", "\"\xE2\x82\xAC\""},
      {L"\uFFFF", "\"\xEF\xBF\xBF\""},
      // A surrogate pair is one character of four UTF-8 bytes.
      {L"\xD83D\xDE00", "\"\xF0\x9F\x98\x80\""},
      {L"\xDBFF\xDFFF", "\"\xF4\x8F\xBF\xBF\""},
      // Half a pair is kept as an escape, never as bytes that are no UTF-8.
      {L"\xD83Dx", "\"\\uD83Dx\""},
      {L"\xDE00", "\"\\uDE00\""},
      {L"a\xDBFF", "\"a\\uDBFF\""},
      {L"\xD83D\xD83D\xDE00", "\"\\uD83D\xF0\x9F\x98\x80\""},
      {L"\xDE00\xD83D", "\"\\uDE00\\uD83D\""},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(c.expected, Quote(c.text)) << c.expected;
  }
}

// Keys come out in the order they were set, not sorted: "z" is set first and stays ahead of "a".
TEST(JsonSerialize, WritesEveryKindCompactWithKeysInOrder) {
  Json frame = Json::Object();
  frame.Set("address", Json::Number(4312677));
  frame.Set("function", Json::Text("inventory::Run()"));
  // A default-constructed value is null.
  frame.Set("file", Json());
  Json numbers = Json::Array();
  // The last number is 2^64 - 1, which a double cannot hold exactly, so it shows that numbers are
  // kept as 64-bit integers.
  numbers.Push(Json::Number(0))
      .Push(Json::Number(4294967295u))
      .Push(Json::Number(18446744073709551615u));
  Json root = Json::Object();
  root.Set("z", Json::Bool(true));
  root.Set("a", Json::Bool(false));
  root.Set("frames", Json::Array().Push(std::move(frame)));
  root.Set("numbers", std::move(numbers));
  root.Set("empty", Json::Object());
  root.Set("none", Json::Array());
  // String takes UTF-16 and converts it, whereas Text takes bytes that are already UTF-8.
  root.Set("path", Json::String(L"C:\\x\u00E9"));

  EXPECT_EQ(
      "{\"z\":true,\"a\":false,\"frames\":[{\"address\":4312677,\"function\":\"inventory::Run()\","
      "\"file\":null}],\"numbers\":[0,4294967295,18446744073709551615],\"empty\":{},\"none\":[],"
      "\"path\":\"C:\\\\x\xC3\xA9\"}",
      Serialize(root));
  EXPECT_EQ("null", Serialize(Json()));
}

TEST(JsonText, TakesUtf8) {
  EXPECT_EQ("\"caf\xC3\xA9 \xF0\x9F\x98\x80\"",
            Serialize(Json::Text("caf\xC3\xA9 \xF0\x9F\x98\x80")));
  EXPECT_EQ("\"\"", Serialize(Json::Text("")));
}

}  // namespace
}  // namespace inspector
}  // namespace crash
