// Starts the bug reporter from the handler thread of a crashing process:
// everything lives on the stack, and the reporter is never waited for.
#include <windows.h>

#include <stdio.h>

#include "reporter/reporter.h"
#include "win/win.h"

namespace crash {

namespace {

// The line first: writing it may change the last error.
int ReportLaunchFailure(const wchar_t* cmd, DWORD error, const wchar_t* dump_path) {
  wchar_t line[kLaunchFailureUnits];
  ComposeLaunchFailure(cmd, error, dump_path, line);
  OutputDebugStringW(line);
  SetLastError(error != 0 ? error : ERROR_FILENAME_EXCED_RANGE);
  return -1;
}

}  // namespace

void ComposeLaunchFailure(const wchar_t* cmd, DWORD error, const wchar_t* dump_path,
                          wchar_t (&out)[kLaunchFailureUnits]) {
  constexpr size_t kWhyUnits = 64;
  wchar_t why[kWhyUnits];
  if (error == 0) {
    _snwprintf_s(why, kWhyUnits, _TRUNCATE, L"its command line does not fit");
  } else {
    _snwprintf_s(why, kWhyUnits, _TRUNCATE, L"error %lu", static_cast<unsigned long>(error));
  }
  const wchar_t* dump = dump_path != nullptr ? dump_path : L"";
  _snwprintf_s(out, kLaunchFailureUnits, _TRUNCATE, L"%ls \"%ls\" cannot be started (%ls)%ls%ls",
               kCreateProcessFailedMessage, cmd != nullptr ? cmd : L"", why,
               dump[0] != L'\0' ? L"; the dump stays: " : L"", dump);
}

int LaunchBugReporter(const wchar_t* pid, const wchar_t* vid, const wchar_t* cmd,
                      const wchar_t* para, const wchar_t* dump_path) {
  if (cmd == nullptr || cmd[0] == L'\0') {
    OutputDebugStringW(kCmdEmptyMessage);
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  wchar_t line[kCommandLineUnits] = {};
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!ComposeReporterCommandLine(pid, vid, cmd, para, dump_path, line)) {
    return ReportLaunchFailure(cmd, 0, dump_path);
  }
  // CreateProcessW may write into the line, so it gets the writable buffer.
  const BOOL created = CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &started);
  const DWORD create_error = created ? ERROR_SUCCESS : GetLastError();
  // The reporter runs on by itself: neither handle is kept.
  UniqueHandle thread(started.hThread);
  UniqueHandle process(started.hProcess);
  if (!created) return ReportLaunchFailure(cmd, create_error, dump_path);
  return 0;
}

int LaunchBugReporterFromTable(const ClientInfoEntry* entries, int32_t count,
                               const wchar_t* dump_path) {
  return LaunchBugReporter(FindClientValueOrEmpty(entries, count, kPidName),
                           FindClientValueOrEmpty(entries, count, kVidName),
                           FindClientValueOrEmpty(entries, count, kCmdName),
                           FindClientValueOrEmpty(entries, count, kParaName), dump_path);
}

}  // namespace crash
