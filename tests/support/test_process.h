// Starting the programs an end-to-end test drives: real processes with a
// command line and extra environment variables, always waited for with a
// bound.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace crash {
namespace test {

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

// One argument quoted so that the C runtime's and CommandLineToArgvW's
// parsing give it back unchanged (quotes escaped, backslashes before a quote
// doubled).
std::wstring QuoteArgument(const std::wstring& argument);

// The program and its arguments, each quoted, separated by single spaces.
std::wstring JoinCommandLine(const std::vector<std::wstring>& arguments);

struct ProcessOutcome {
  bool started = false;
  // False when the bound ran out; the process was then killed.
  bool finished = false;
  DWORD exit_code = 0;
  DWORD process_id = 0;
  // When it was created: process ids are soon reused under Wine.
  FILETIME creation_time = {};
};

// Starts `command_line` with this process's environment plus `extra`
// (replacing variables of the same name), inheriting no handles, and waits
// up to `timeout_ms`. A process that cannot be started or does not end in
// time is a test failure.
ProcessOutcome RunProcess(const std::wstring& command_line, const Environment& extra,
                          DWORD timeout_ms);

// Ids of the running processes whose parent is `parent_id`. Failing to
// list them is a test failure. With `parent_created`, only processes created
// since then count: Wine soon reuses a process id, and the processes an
// earlier owner of the id started (Wine's own services among them) still
// name it as their parent.
std::vector<DWORD> ChildProcessIds(DWORD parent_id, const FILETIME* parent_created = nullptr);

}  // namespace test
}  // namespace crash
