// Appends bytes to a file as one piece, for the test hosts' reports and the
// reporters' run counts, which several threads or processes write at once,
// and the hosts' report lines on top of it.
// Writers take the file in turn: each opens it shared for reading only and
// tries again while another holds it, since this Wine loses data when two
// handles append at the same moment. Plain kernel calls and no allocation:
// hosts also call it in exception filters and on overflowed stacks.
#pragma once

#include <windows.h>

#include <cstdio>

inline bool AppendWhole(const wchar_t* path, const void* data, DWORD size) {
  constexpr DWORD kTurnWaitMs = 10000;
  const DWORD start = GetTickCount();
  for (;;) {
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      const BOOL wrote = WriteFile(file, data, size, &written, nullptr);
      CloseHandle(file);
      return wrote && written == size;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount() - start >= kTurnWaitMs) {
      return false;
    }
    Sleep(1);
  }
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
