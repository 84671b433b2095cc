// Writes this process's GetCommandLineW() unchanged, as UTF-16 bytes without
// a terminator, into `path`. The bytes go to a side file that is then moved
// into place, so a reader never sees half a record. Shared by the recording
// bug reporters; the result is the program's exit code (0 when recorded).
#pragma once

#include <windows.h>

#include <string>

// The recording reporter appends one byte per run to its record path plus
// this suffix, so that a test sees how often it was started.
constexpr wchar_t kRunsSuffix[] = L".runs";

inline int WriteCommandLineRecord(const std::wstring& path) {
  constexpr DWORD kMoveRetryMs = 10000;
  constexpr DWORD kMoveRetryStepMs = 10;
  const std::wstring partial = path + L".partial";
  const wchar_t* line = GetCommandLineW();
  const DWORD bytes = static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t));
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, line, bytes, &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != bytes) return 4;
  // A test polling the record holds it open for a moment now and then; the
  // replacing rename then fails (this Wine refuses to replace an open file
  // whatever its sharing) and is tried again.
  for (DWORD waited = 0; waited < kMoveRetryMs; waited += kMoveRetryStepMs) {
    if (MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    Sleep(kMoveRetryStepMs);
  }
  return 5;
}
