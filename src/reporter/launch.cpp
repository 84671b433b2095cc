// Starts the bug reporter from the handler thread of a crashing process:
// everything lives on the stack, and the reporter is never waited for.
#include <windows.h>

#include "reporter/reporter.h"
#include "win/win.h"

namespace crash {

int LaunchBugReporter(const wchar_t* pid, const wchar_t* vid, const wchar_t* cmd,
                      const wchar_t* para, const wchar_t* dump_path) {
  if (cmd == nullptr || cmd[0] == L'\0') {
    OutputDebugStringW(kCmdEmptyMessage);
    return -1;
  }
  wchar_t line[kCommandLineUnits] = {};
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!ComposeReporterCommandLine(pid, vid, cmd, para, dump_path, line)) {
    OutputDebugStringW(kCreateProcessFailedMessage);
    return -1;
  }
  // CreateProcessW may write into the line, so it gets the writable buffer.
  const BOOL created = CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &started);
  // The reporter runs on by itself: neither handle is kept.
  UniqueHandle thread(started.hThread);
  UniqueHandle process(started.hProcess);
  if (!created) {
    OutputDebugStringW(kCreateProcessFailedMessage);
    return -1;
  }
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
