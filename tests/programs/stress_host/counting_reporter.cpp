// A bug reporter that counts its runs: each run appends one byte to the file
// named by CRASH_TEST_RECORD plus ".runs", then records GetCommandLineW()
// exactly as echo_args does (UTF-16 bytes, no terminator, moved into place
// whole).
#include <windows.h>

#include <string>

#include "append_whole.h"
#include "command_line_record.h"
#include "stress_host_protocol.h"

namespace {

bool AppendRun(const std::wstring& path) { return AppendWhole(path.c_str(), "R", 1); }

}  // namespace

int main() {
  wchar_t record[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"CRASH_TEST_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  if (!AppendRun(std::wstring(record) + stress_host::kRunsSuffix)) return 6;
  return WriteCommandLineRecord(record);
}
