// The bug reporter's command line and process.
#pragma once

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

// Starts the bug reporter and does not wait for it. 0 when the process was
// created, -1 otherwise (with one of the two messages on the debugger output).
// A line that would not fit starts nothing.
int LaunchBugReporter(const wchar_t* pid, const wchar_t* vid, const wchar_t* cmd,
                      const wchar_t* para, const wchar_t* dump_path);

// The same, with the four texts taken from the client table by name ("CMD",
// "PARA", "PID", "VID"; the last entry of a name wins, a missing one is "").
int LaunchBugReporterFromTable(const ClientInfoEntry* entries, int32_t count,
                               const wchar_t* dump_path);

}  // namespace crash
