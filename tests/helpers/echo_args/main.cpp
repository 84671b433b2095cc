// Writes GetCommandLineW() unchanged, as UTF-16 bytes without a terminator,
// into the file named by CRASH_TEST_RECORD. The bytes go to a side file that
// is then moved into place, so a reader never sees half a record.
//
// Without CRASH_TEST_RECORD, CRASH_TEST_RECORD_DIR names a directory that
// gets one record per run, named after the process id, for a test whose
// many reporters share one environment (those a crash server starts).
#include <windows.h>

#include <string>

constexpr DWORD kMoveRetryMs = 10000;
constexpr DWORD kMoveRetryStepMs = 10;

int main() {
  wchar_t record[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableW(L"CRASH_TEST_RECORD", record, MAX_PATH);
  std::wstring record_path = record;
  if (length == 0) {
    length = GetEnvironmentVariableW(L"CRASH_TEST_RECORD_DIR", record, MAX_PATH);
    record_path = std::wstring(record) + L"\\" + std::to_wstring(GetCurrentProcessId()) + L".bin";
  }
  if (length == 0 || length >= MAX_PATH) return 2;
  const std::wstring partial = record_path + L".partial";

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
  // replacing rename then fails and is tried again.
  for (DWORD waited = 0; waited < kMoveRetryMs; waited += kMoveRetryStepMs) {
    if (MoveFileExW(partial.c_str(), record_path.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    Sleep(kMoveRetryStepMs);
  }
  return 5;
}
