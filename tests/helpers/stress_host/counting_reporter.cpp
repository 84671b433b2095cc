// A bug reporter that counts its runs: each run appends one byte to the file
// named by CRASH_TEST_RECORD plus ".runs", then records GetCommandLineW()
// exactly as echo_args does (UTF-16 bytes, no terminator, moved into place
// whole).
#include <windows.h>

#include <string>

#include "command_line_record.h"
#include "stress_host_protocol.h"

namespace {

bool AppendRun(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, "R", 1, &written, nullptr);
  CloseHandle(file);
  return wrote && written == 1;
}

}  // namespace

int main() {
  wchar_t record[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"CRASH_TEST_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  if (!AppendRun(std::wstring(record) + stress_host::kRunsSuffix)) return 6;
  return WriteCommandLineRecord(record);
}
