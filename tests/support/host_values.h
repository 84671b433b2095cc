// The values the end-to-end tests give their hosts, and the dump name's
// time stamp as the tests expect it.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>

namespace crash {
namespace test {

constexpr int kHostPid = 4711;
constexpr wchar_t kHostPidText[] = L"4711";
constexpr wchar_t kHostVid[] = L"2.5.0-e2e";
// Quotes and several words reach the reporter unchanged.
constexpr wchar_t kHostPara[] = L"lang=en \"title=crash test\" mode=silent";
constexpr DWORD kAccessViolation = 0xC0000005;
constexpr DWORD kStackOverflow = 0xC00000FD;

// The 17-digit UTC time a dump's name carries.
inline std::wstring DumpTimestamp(const SYSTEMTIME& utc) {
  wchar_t text[20];
  swprintf(text, 20, L"%04u%02u%02u%02u%02u%02u%03u", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
           utc.wMinute, utc.wSecond, utc.wMilliseconds);
  return text;
}

inline std::wstring UtcNow() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return DumpTimestamp(now);
}

}  // namespace test
}  // namespace crash
