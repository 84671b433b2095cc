// The bug reporter's command line and process.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "records/client_info.h"

namespace crash {

constexpr size_t kCommandLineUnits = 1024;
constexpr wchar_t kCmdEmptyMessage[] = L"Error cmd is empty.";
constexpr wchar_t kCreateProcessFailedMessage[] = L"Error creating BugReport process.";

// "\"CMD\"  pid=PID version=VID[ \"dmpfile=PATH\"][ PARA ]". Returns false
// when the line would not fit 1023 units; `out` is then empty. Null texts
// count as empty.
bool ComposeReporterCommandLine(const wchar_t* pid, const wchar_t* vid, const wchar_t* cmd,
                                const wchar_t* para, const wchar_t* dump_path,
                                wchar_t (&out)[kCommandLineUnits]);

constexpr size_t kLaunchFailureUnits = 2048;

// The debugger-output line of a reporter that could not be started: the
// fixed message, the program, why (the system's error, or 0 for a command
// line that does not fit) and the dump, which stays. Cut to fit.
void ComposeLaunchFailure(const wchar_t* cmd, DWORD error, const wchar_t* dump_path,
                          wchar_t (&out)[kLaunchFailureUnits]);

// Starts the bug reporter and does not wait for it. 0 when the process was
// created, -1 otherwise, with kCmdEmptyMessage or the launch-failure line
// on the debugger output and the reason as the thread's last error
// (ERROR_INVALID_PARAMETER for an empty CMD, ERROR_FILENAME_EXCED_RANGE for
// a line that does not fit, else CreateProcessW's). A line that would not
// fit starts nothing.
int LaunchBugReporter(const wchar_t* pid, const wchar_t* vid, const wchar_t* cmd,
                      const wchar_t* para, const wchar_t* dump_path);

// The same, with the four texts taken from the client table by name ("CMD",
// "PARA", "PID", "VID"; the last entry of a name wins, a missing one is "").
int LaunchBugReporterFromTable(const ClientInfoEntry* entries, int32_t count,
                               const wchar_t* dump_path);

}  // namespace crash
