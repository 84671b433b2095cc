// The test hosts' reports and the reporters' run counts, which several
// threads or processes write at once: appended whole, in turn. Hosts also
// write them in exception filters and on overflowed stacks.
#pragma once

#include <windows.h>

#include <cstdio>

#include "win/append_in_turn.h"

inline bool AppendWhole(const wchar_t* path, const void* data, DWORD size) {
  constexpr DWORD kTurnWaitMs = 10000;
  return crash::AppendInTurn(path, data, size, kTurnWaitMs);
}

// One "key=value" line of a host's report at `path`; nothing when `path` is
// empty. A small fixed buffer, since hosts report from filters on overflowed
// stacks.
inline void AppendReportLine(const wchar_t* path, const char* key, const char* value) {
  if (path[0] == L'\0') return;
  char line[600];
  const int length = std::snprintf(line, sizeof(line), "%s=%s\n", key, value);
  if (length < 0 || length >= static_cast<int>(sizeof(line))) return;
  AppendWhole(path, line, static_cast<DWORD>(length));
}

inline void AppendReportNumber(const wchar_t* path, const char* key, unsigned long value,
                               bool hex) {
  char text[16];
  std::snprintf(text, sizeof(text), hex ? "0x%08lX" : "%lu", value);
  AppendReportLine(path, key, text);
}
