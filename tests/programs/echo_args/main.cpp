// The recording bug reporter. Each run appends one byte to the record path
// plus kRunsSuffix, so that a test sees how often it was started, then
// writes GetCommandLineW() unchanged, as UTF-16 bytes without a terminator,
// into the record path. The bytes go to a side file that is then moved into
// place, so a reader never sees half a record.
//
// The record path is the file named by CRASH_TEST_RECORD. Without it,
// CRASH_TEST_RECORD_DIR names a directory that gets one record per run,
// named after the process id, for a test whose many reporters share one
// environment (those a crash server starts).
#include <windows.h>

#include <string>

#include "append_whole.h"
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
  if (!AppendWhole((record_path + kRunsSuffix).c_str(), "R", 1)) return 6;
  return WriteCommandLineRecord(record_path);
}
