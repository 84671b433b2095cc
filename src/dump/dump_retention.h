// Retention of a dump folder: dumps older than allowed go, and once it holds
// more dumps, or more bytes of dumps, than allowed, the oldest go first, each
// with its sidecars, and the dump being worked on stays whatever its size
// or age. Shared by the crash reporter
// and the crash server, so that a host crashing in a loop cannot fill a disk
// in either mode.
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
// The crash reporter's default; 0 means no age limit.
constexpr uint32_t kDefaultMaxAgeDays = 30;
constexpr uint64_t kFileTimeTicksPerDay = 24ull * 3600 * 10000000;

// One dump of a folder: its file name, its size and its last write time
// (FILETIME ticks), which orders the dumps from oldest to newest.
struct DumpFileInfo {
  std::wstring name;
  uint64_t size = 0;
  uint64_t time = 0;
};

struct RetentionLimits {
  uint32_t max_dumps = kDefaultMaxDumps;
  uint64_t max_bytes = kDefaultMaxDumpMegabytes * kBytesPerMegabyte;
  uint32_t max_age_days = 0;  // 0: no age limit
};

// The dumps to remove so that the rest keeps within the limits, oldest
// first (equal times by name): those written more than max_age_days before
// `now` (FILETIME ticks), then as many as the count and byte limits need.
// `protected_name` (compared without case) is never chosen and still counts
// towards the limits, so with it alone over them nothing else is spared.
std::vector<std::wstring> SelectDumpsToRemove(const std::vector<DumpFileInfo>& dumps,
                                              const RetentionLimits& limits,
                                              const std::wstring& protected_name, uint64_t now);

// True when `file_name` is a sidecar of `dump_name`: "X.dmp.<anything>"
// for the dump "X.dmp", case ignored.
bool IsSidecarOf(const std::wstring& file_name, const std::wstring& dump_name);

// The ".dmp" files directly in `dir` (names ending in .dmp, case ignored),
// oldest first. Empty when the folder cannot be read.
std::vector<DumpFileInfo> ListDumpFiles(const std::wstring& dir);

struct RetentionFailure {
  std::wstring name;
  DWORD error = 0;
};

struct RetentionOutcome {
  std::vector<DumpFileInfo> removed;
  // Dumps chosen but not removed (one that another process holds open, say);
  // their sidecars stay with them.
  std::vector<RetentionFailure> failed;
};

// Lists `dir`, selects as SelectDumpsToRemove does (at the system's time), and deletes each chosen
// dump, then its sidecars.
RetentionOutcome EnforceDumpRetention(const std::wstring& dir, const RetentionLimits& limits,
                                      const std::wstring& protected_name);

}  // namespace crash
