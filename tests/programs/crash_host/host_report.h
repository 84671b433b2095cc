// The crash host's report: "key=value" lines (crash_host_protocol.h)
// appended to the file given with --report, from any thread, also from
// exception filters and overflowed stacks.
#pragma once

#include <windows.h>

#include "append_whole.h"
#include "crash_host_protocol.h"

namespace crash_host {

// Set once in main, before any fault; empty: no report.
inline wchar_t report_path[MAX_PATH] = {};

inline void Report(const char* key, const char* value) {
  AppendReportLine(report_path, key, value);
}

inline void ReportNumber(const char* key, unsigned long value, bool hex) {
  AppendReportNumber(report_path, key, value, hex);
}

// Every thread reports itself just before it faults.
inline void ReportCrashThread() { ReportNumber(kCrashThread, GetCurrentThreadId(), false); }

}  // namespace crash_host
