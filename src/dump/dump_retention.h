// Retention of a dump folder: dumps older than allowed go, and once it holds
// more dumps, or more bytes of dumps, than allowed, the oldest go first, each
// with its sidecars, and the dump being worked on stays whatever its size
// or age. Shared by the crash reporter
// and the crash server, so that a host crashing in a loop cannot fill a disk
// in either mode.
//
// A folder may be shared, so retention touches only its own product's
// files: dumps named "PID_VID_<17 digits>.dmp" with the product's PID (any
// VID), their sidecars, and temporary files of that naming that a writer
// killed mid-dump left. It never follows a link (a Unix symlink, which Wine
// shows as a plain file; a reparse point on Windows), never removes a file
// younger than a few minutes or one anybody holds open.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dump/dump_name.h"

namespace crash {

constexpr uint32_t kDefaultMaxDumps = 10;
constexpr uint32_t kDefaultMaxDumpMegabytes = 100;
constexpr uint64_t kBytesPerMegabyte = 1024 * 1024;
// A dump this young may still be written, renamed or sent by somebody.
constexpr uint64_t kMinRemovableAgeMinutes = 5;
constexpr uint64_t kFileTimeTicksPerMinute = 60ull * 10000000ull;
// The crash reporter's default; 0 means no age limit.
constexpr uint32_t kDefaultMaxAgeDays = 30;
constexpr uint64_t kFileTimeTicksPerDay = 24ull * 3600 * 10000000;

// One dump of a folder: its file name, its size and its last write time
// (FILETIME ticks), which orders the dumps from oldest to newest.
struct DumpFileInfo {
  std::wstring name;
  uint64_t size = 0;
  uint64_t time = 0;
  // The bytes of its sidecars (the reporter's copies of attached files
  // among them), which count towards the byte limit with it.
  uint64_t sidecar_bytes = 0;
};

struct RetentionLimits {
  uint32_t max_dumps = kDefaultMaxDumps;
  uint64_t max_bytes = kDefaultMaxDumpMegabytes * kBytesPerMegabyte;
  uint32_t max_age_days = 0;  // 0: no age limit
};

// The dumps to remove so that the rest keeps within the limits, oldest
// first (equal times by name): those written more than max_age_days before
// `now` (FILETIME ticks), then as many as the count and byte limits need. A
// dump named in `kept` (compared without case) or younger at `now` than a
// few minutes is never chosen and still counts towards the limits, so with
// those alone over them nothing else is spared.
std::vector<std::wstring> SelectDumpsToRemove(const std::vector<DumpFileInfo>& dumps,
                                              const RetentionLimits& limits,
                                              const std::vector<std::wstring>& kept, uint64_t now);

// The newest last-write time (FILETIME ticks) a file may have at `now` to be
// removed.
uint64_t NewestRemovableTime(uint64_t now);

// True when `file_name` is a sidecar of `dump_name`: "X.dmp.<anything>"
// for the dump "X.dmp", case ignored.
bool IsSidecarOf(const std::wstring& file_name, const std::wstring& dump_name);

// The ".dmp" files directly in `dir` named for the product `pid` (see
// IsOwnDumpName; null: named for any), oldest first, links left out. Empty
// when the folder cannot be read.
std::vector<DumpFileInfo> ListDumpFiles(const std::wstring& dir, const wchar_t* pid);

// The error a failure carries when a link stands in a file's place.
constexpr DWORD kRetentionLinkError = ERROR_CANT_ACCESS_FILE;

struct RetentionFailure {
  std::wstring name;
  DWORD error = 0;
};

struct RetentionOutcome {
  std::vector<DumpFileInfo> removed;
  // Stale temporary files of the product's naming that were removed.
  std::vector<std::wstring> removed_unfinished;
  // Files chosen but not removed (read-only, held open by another process,
  // a link found in its place); a dump's sidecars stay with it.
  std::vector<RetentionFailure> failed;
};

// Lists `dir`'s dumps of the product `pid`, and removes those that may go
// (as SelectDumpsToRemove chooses, at the system's time), each before its
// sidecars: a dump that cannot be removed still counts, and the next
// oldest is tried. Then removes the product's stale temporary files.
// `protected_name` is never removed.
RetentionOutcome EnforceDumpRetention(const std::wstring& dir, const std::wstring& pid,
                                      const RetentionLimits& limits,
                                      const std::wstring& protected_name);

}  // namespace crash
