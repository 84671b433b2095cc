// The server's log: one line per event on the standard error stream.
#pragma once

#include <string>

namespace crash {
namespace server {

// One whole line, even when threads log at once. Usable until the process
// ends: the lock is never destroyed, so a session still logging while the
// process exits finds it.
void LogLine(const wchar_t* format, ...);

// What a host or its folder gave (its texts, paths, file names), escaped
// for LogLine's "%ls": one event stays one line.
std::wstring LogValue(const std::wstring& text);

}  // namespace server
}  // namespace crash
