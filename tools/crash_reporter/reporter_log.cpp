/*
 * Turns the text of an action into one line stamped with UTC time and process id and appends it to
 * the log, falling back to standard error when there is no path or the append fails. Two small
 * helpers pace and express the progress of an upload.
 */
#include "reporter_log.h"

#include <cstdio>

#include "win/append_in_turn.h"

namespace crash {
namespace reporter {

std::string FormatLogLine(const SYSTEMTIME& utc, DWORD pid, const std::string& text) {
  char stamp[48];
  std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u %02u:%02u:%02u.%03uZ [%lu] ", utc.wYear,
                utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds,
                static_cast<unsigned long>(pid));
  std::string line = stamp;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Compared as unsigned: as a signed char, a UTF-8 byte from 0x80 up would be negative and
    // become a space.
    line += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  return line + "\n";
}

bool AppendInTurn(const std::wstring& path, const std::string& bytes, DWORD wait_ms) {
  return crash::AppendInTurn(path.c_str(), bytes.data(), static_cast<DWORD>(bytes.size()),
                             wait_ms);
}

unsigned PercentOf(uint64_t sent, uint64_t total) {
  if (total == 0 || sent >= total) return 100;
  // 2 of 3 bytes give 200 / 3 = 66.
  return static_cast<unsigned>(sent * 100 / total);
}

bool ProgressClock::Due(DWORD now_ms) {
  // The unsigned difference stays right when the tick count wraps to 0.
  if (now_ms - last_ms_ < interval_ms_) return false;
  last_ms_ = now_ms;
  return true;
}

void ReporterLog::Write(const std::string& text) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  const std::string line = FormatLogLine(now, GetCurrentProcessId(), text);
  if (echo_) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  if (path_.empty() || !AppendInTurn(path_, line, kLogTurnWaitMs)) {
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace reporter
}  // namespace crash
