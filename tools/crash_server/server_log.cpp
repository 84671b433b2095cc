#include "server_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

#include "win/text.h"

namespace crash {
namespace server {
namespace {

constexpr size_t kLogLineUnits = 1024;

// Plain storage, initialised once and never deleted: exit runs no
// destructor for it while sessions may still log.
INIT_ONCE log_lock_once = INIT_ONCE_STATIC_INIT;
CRITICAL_SECTION log_lock;

BOOL CALLBACK InitialiseLogLock(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&log_lock);
  return TRUE;
}

}  // namespace

void LogLine(const wchar_t* format, ...) {
  wchar_t line[kLogLineUnits] = {};
  va_list args;
  va_start(args, format);
  _vsnwprintf_s(line, kLogLineUnits, _TRUNCATE, format, args);
  va_end(args);
  // Values come escaped; a control unit left over still ends no line.
  for (wchar_t& unit : line) {
    if (unit != L'\0' && unit < 0x20) unit = L' ';
  }
  char utf8[kLogLineUnits * 3] = {};
  WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof(utf8), nullptr, nullptr);
  InitOnceExecuteOnce(&log_lock_once, InitialiseLogLock, nullptr, nullptr);
  EnterCriticalSection(&log_lock);
  std::fprintf(stderr, "crash_server: %s\n", utf8);
  std::fflush(stderr);
  LeaveCriticalSection(&log_lock);
}

std::wstring LogValue(const std::wstring& text) { return EscapeLogValue(text); }

}  // namespace server
}  // namespace crash
