// The server's log: one line per event on the standard error stream.
#pragma once

namespace crash {
namespace server {

// One whole line, even when threads log at once. Usable until the process
// ends: the lock is never destroyed, so a session still logging while the
// process exits finds it.
void LogLine(const wchar_t* format, ...);

}  // namespace server
}  // namespace crash
