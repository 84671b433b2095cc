// A UTC time given field by field, for tests of names made from a time.
#pragma once

#include <windows.h>

namespace crash {
namespace test {

inline SYSTEMTIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                      WORD millisecond) {
  SYSTEMTIME utc = {};
  utc.wYear = year;
  utc.wMonth = month;
  utc.wDay = day;
  utc.wHour = hour;
  utc.wMinute = minute;
  utc.wSecond = second;
  utc.wMilliseconds = millisecond;
  return utc;
}

}  // namespace test
}  // namespace crash
