// Appends bytes to a file as one piece when several threads or processes
// append to it at once (logs, reports, run counts). Writers take the file in
// turn: each opens it shared for reading only and tries again while another
// holds it, since this Wine loses data when two handles append at the same
// moment. Plain kernel calls and no allocation, so that it also serves in
// exception filters and on overflowed stacks.
#pragma once

#include <windows.h>

#include "win/win.h"

namespace crash {

// False when the file cannot be opened (other than being held) or the
// write fails, or when it stays held for `wait_ms`.
inline bool AppendInTurn(const wchar_t* path, const void* data, DWORD size, DWORD wait_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    const UniqueFile file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      DWORD written = 0;
      return WriteFile(file.Get(), data, size, &written, nullptr) && written == size;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount() - start >= wait_ms) {
      return false;
    }
    Sleep(1);
  }
}

}  // namespace crash
