// Writes GetCommandLineW() unchanged, as UTF-16 bytes without a terminator,
// into the file named by CRASH_TEST_RECORD. The bytes go to a side file that
// is then moved into place, so a reader never sees half a record.
//
// Without CRASH_TEST_RECORD, CRASH_TEST_RECORD_DIR names a directory that
// gets one record per run, named after the process id, for a test whose
// many reporters share one environment (those a crash server starts).
#include <windows.h>

#include <string>

#include "command_line_record.h"

int main() {
  wchar_t record[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableW(L"CRASH_TEST_RECORD", record, MAX_PATH);
  std::wstring record_path = record;
  if (length == 0) {
    length = GetEnvironmentVariableW(L"CRASH_TEST_RECORD_DIR", record, MAX_PATH);
    record_path = std::wstring(record) + L"\\" + std::to_wstring(GetCurrentProcessId()) + L".bin";
  }
  if (length == 0 || length >= MAX_PATH) return 2;
  return WriteCommandLineRecord(record_path);
}
