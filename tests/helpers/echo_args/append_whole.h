// Appends bytes to a file as one piece, for the test hosts' reports and the
// reporters' run counts, which several threads or processes write at once.
// Writers take the file in turn: each opens it shared for reading only and
// tries again while another holds it, since this Wine loses data when two
// handles append at the same moment. Plain kernel calls and no allocation:
// hosts also call it in exception filters and on overflowed stacks.
#pragma once

#include <windows.h>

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
