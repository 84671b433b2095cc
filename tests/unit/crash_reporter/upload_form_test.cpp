#include <gtest/gtest.h>

#include "upload_form.h"

namespace crash {
namespace reporter {
namespace {

TEST(UploadForm, TextPartsThenTheDumpBetweenHeadAndTail) {
  const UploadForm form =
      ComposeUploadForm({{"product", "app"}, {"note", "two\r\nlines"}}, "upload_file_minidump",
                        "4711_2.5.0.dmp", "B0UND");
  EXPECT_EQ("multipart/form-data; boundary=B0UND", form.content_type);
  EXPECT_EQ(
      "--B0UND\r\nContent-Disposition: form-data; name=\"product\"\r\n\r\napp\r\n"
      "--B0UND\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\ntwo\r\nlines\r\n"
      "--B0UND\r\nContent-Disposition: form-data; name=\"upload_file_minidump\"; "
      "filename=\"4711_2.5.0.dmp\"\r\nContent-Type: application/octet-stream\r\n\r\n",
      form.head);
  EXPECT_EQ("\r\n--B0UND--\r\n", form.tail);
  EXPECT_EQ(form.head.size() + 1000 + form.tail.size(), form.BodyLength(1000));
  EXPECT_EQ(form.head.size() + form.tail.size(), form.BodyLength(0));
}

TEST(UploadForm, NamesCannotBreakOutOfTheirQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"a\"b", "a%22b"},
      {"cr\rlf\n", "cr%0Dlf%0A"},
      {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(c.second), EscapeDispositionText(c.first));
  const UploadForm form = ComposeUploadForm({{"x\"y", "v"}}, "f", "a\"b.dmp", "B");
  EXPECT_NE(std::string::npos, form.head.find("name=\"x%22y\""));
  EXPECT_NE(std::string::npos, form.head.find("filename=\"a%22b.dmp\""));
}

TEST(UploadForm, TheBoundaryIsTheRandomBytesInHex) {
  uint8_t random[kBoundaryRandomBytes] = {0x00, 0x01, 0xAB, 0xFF};
  EXPECT_EQ("crash_reporter-0001abff000000000000000000000000", MakeBoundary(random));
}

TEST(UploadForm, FieldsAreProductVersionPidThenAnnotationsInUtf8) {
  Settings settings;
  settings.product = L"app";
  settings.version = L"2.5 beta";
  settings.pid = L"-3";
  settings.annotations = {{L"user", L"J\u00fcrgen"}, {L"lang", L""}};
  const std::vector<FormField> fields = DumpFormFields(settings);
  ASSERT_EQ(5u, fields.size());
  const std::pair<std::string, std::string> expected[] = {
      {"product", "app"}, {"version", "2.5 beta"}, {"pid", "-3"}, {"user", "J\xC3\xBCrgen"},
      {"lang", ""}};
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(expected[i].first, fields[i].name);
    EXPECT_EQ(expected[i].second, fields[i].value);
  }
  EXPECT_EQ(L"J\u00fcrgen", Wide(Utf8(L"J\u00fcrgen")));
}

}  // namespace
}  // namespace reporter
}  // namespace crash
