// What one start of crash_reporter does: for its dump (the folder's pending
// dumps first, then its own with retries, then retention), or for a folder
// on demand (--flush).
#pragma once

#include <cstdint>

#include "reporter_log.h"
#include "reporter_settings.h"
#include "win/text.h"

namespace crash {
namespace reporter {

// The program's exit codes (README lists them).
constexpr int kExitDelivered = 0;  // accepted (or already delivered); --flush: nothing left pending
constexpr int kExitNoDump = 1;     // no dmpfile=, or no such dump
constexpr int kExitUsage = 2;      // wrong options with no dump at stake
constexpr int kExitPending = 3;    // the service did not take it: left pending for a later start
constexpr int kExitRejected = 4;   // the service refused it (4xx): kept, marked rejected
constexpr int kExitNoUrl = 5;      // no usable url=: the dump is left pending
constexpr int kExitDeclined = 6;   // not sent: consent=never or the user said Don't send
constexpr int kExitNoConsent = 7;  // consent=ask had no answer (no desktop, none in time)
constexpr int kExitHeldBack = 8;   // over max-uploads-per-day: left pending for a later start

// Figures of the last body sent, for --stats.
struct UploadStats {
  uint64_t body_bytes = 0;
  double seconds = 0;
  // The process's peak working set once the whole body was handed to
  // WinHTTP, before its handles close (Wine's WinHTTP loads crypt32.dll
  // and bcrypt.dll when a request handle closes).
  uint64_t peak_working_set_sent = 0;
};

// The process's peak working set in bytes; 0 when it cannot be read.
uint64_t PeakWorkingSet();

int RunForDump(const Settings& settings, ReporterLog& log, UploadStats& stats);
int RunFlush(const Settings& settings, ReporterLog& log, UploadStats& stats);

}  // namespace reporter
}  // namespace crash
