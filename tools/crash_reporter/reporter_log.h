// crash_reporter.log in the dump folder: one line per action, appended by
// every reporter that works on the folder, even several at once.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace crash {
namespace reporter {

constexpr wchar_t kLogName[] = L"crash_reporter.log";
// Long enough for another reporter's line, short enough that a stuck
// writer cannot hold up a crash's report for long.
constexpr DWORD kLogTurnWaitMs = 10000;
// How often a long upload logs how far it got.
constexpr DWORD kProgressIntervalMs = 2000;

// "2026-12-30 06:12:03.123Z [1234] text\n"; a control character in `text`
// is written as a space, so that one action stays one line.
std::string FormatLogLine(const SYSTEMTIME& utc, DWORD pid, const std::string& text);

// Appends `bytes` as one piece. Writers take the file in turn: each opens it
// shared for reading only and tries again while another holds it, since
// appends through several handles at once are not whole under Wine.
bool AppendInTurn(const std::wstring& path, const std::string& bytes, DWORD wait_ms);

// The percentage of `total` that `sent` is, rounded down (100 when total is 0).
unsigned PercentOf(uint64_t sent, uint64_t total);

// True once every `interval_ms` (by the tick count given), the first time
// one interval after `start_ms`.
class ProgressClock {
 public:
  ProgressClock(DWORD interval_ms, DWORD start_ms) : interval_ms_(interval_ms), last_ms_(start_ms) {}
  bool Due(DWORD now_ms);

 private:
  DWORD interval_ms_;
  DWORD last_ms_;
};

class ReporterLog {
 public:
  // An empty `path` logs to standard error only; `echo` also prints each
  // line on standard output.
  ReporterLog(std::wstring path, bool echo) : path_(std::move(path)), echo_(echo) {}
  void Write(const std::string& text);
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  bool echo_;
};

}  // namespace reporter
}  // namespace crash
