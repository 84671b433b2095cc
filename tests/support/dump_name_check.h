// What both roads' dump names must be: PID_VID_<17-digit time>.dmp with the
// host's values, the time lying between the two given.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host_values.h"
#include "test_files.h"

namespace crash {
namespace test {

inline void ExpectHostDumpName(const std::wstring& name, const std::wstring& pid,
                               const std::wstring& not_before, const std::wstring& not_after) {
  const std::wstring prefix = pid + L"_" + kHostVid + L"_";
  const std::wstring extension = L".dmp";
  constexpr size_t kTimestampDigits = 17;
  ASSERT_EQ(prefix.size() + kTimestampDigits + extension.size(), name.size()) << Narrow(name);
  EXPECT_EQ(prefix, name.substr(0, prefix.size()));
  EXPECT_EQ(extension, name.substr(name.size() - extension.size()));
  const std::wstring stamp = name.substr(prefix.size(), kTimestampDigits);
  EXPECT_EQ(std::wstring::npos, stamp.find_first_not_of(L"0123456789")) << Narrow(stamp);
  EXPECT_LE(not_before, stamp);
  EXPECT_GE(not_after, stamp);
}

}  // namespace test
}  // namespace crash
