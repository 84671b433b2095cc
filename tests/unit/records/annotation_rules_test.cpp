// The key and path rules, for the module's UTF-16 and the stream's UTF-8.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "records/annotation_rules.h"

namespace crash {
namespace {

TEST(AnnotationRules, KeysAreShortNamesOfTheirOwn) {
  struct Case {
    std::wstring key;
    bool accepted;
  };
  const Case cases[] = {
      {L"user", true},
      {L"Build.Id-2_x", true},
      {std::wstring(63, L'k'), true},
      {std::wstring(64, L'k'), false},
      {L"", false},
      {L"a b", false},
      {L"a/b", false},
      {L"k\u00e9", false},
      {L"k\u0161", false},   // U+0161: its low byte would pass for 'a'
      {L"k\uff41", false},  // full-width 'a'
      {L"product", false},
      {L"PRODUCT", false},
      {L"Pid", false},
      {L"version", false},
      {L"upload_file_minidump", false},
      {L"products", true},
      {L"pi", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.accepted, IsAcceptedAnnotationKey(c.key.data(), c.key.size())) << c.key;
    const std::string narrow(c.key.begin(), c.key.end());
    if (c.key.find_first_not_of(L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                L"0123456789_-. /") == std::wstring::npos) {
      EXPECT_EQ(c.accepted, IsAcceptedAnnotationKey(narrow.data(), narrow.size())) << c.key;
    }
  }
  EXPECT_FALSE(IsAcceptedAnnotationKey(static_cast<const char*>(nullptr), 3));
  EXPECT_FALSE(IsAcceptedAnnotationKey("k\xc3\xa9", 3));
}

TEST(AnnotationRules, AttachmentsNameADrive) {
  EXPECT_TRUE(HasDrivePathShape(L"C:\\x", 4));
  EXPECT_TRUE(HasDrivePathShape("z:\\", 3));
  const wchar_t* refused[] = {L"C:", L"C:/x", L"x.log", L"\\\\srv\\share\\x", L"1:\\x", L"\\C:\\"};
  for (const wchar_t* path : refused) EXPECT_FALSE(HasDrivePathShape(path, wcslen(path))) << path;
}

}  // namespace
}  // namespace crash
