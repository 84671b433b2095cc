#include "dump/dump_retention.h"

#include <algorithm>

#include "win/win.h"

namespace crash {
namespace {

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && SameName(text.substr(text.size() - tail.size()), tail);
}

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// Every plain file directly in `dir`, by name, with its size and time.
std::vector<DumpFileInfo> ListFiles(const std::wstring& dir) {
  std::vector<DumpFileInfo> files;
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((dir + L"\\*").c_str(), &found));
  if (!search) return files;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    DumpFileInfo file;
    file.name = found.cFileName;
    file.size = Join(found.nFileSizeHigh, found.nFileSizeLow);
    file.time = Join(found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime);
    files.push_back(std::move(file));
  } while (FindNextFileW(search.Get(), &found));
  return files;
}

bool OlderFirst(const DumpFileInfo& a, const DumpFileInfo& b) {
  if (a.time != b.time) return a.time < b.time;
  return a.name < b.name;
}

}  // namespace

std::vector<std::wstring> SelectDumpsToRemove(const std::vector<DumpFileInfo>& dumps,
                                              const RetentionLimits& limits,
                                              const std::wstring& protected_name, uint64_t now) {
  std::vector<DumpFileInfo> oldest_first = dumps;
  std::sort(oldest_first.begin(), oldest_first.end(), OlderFirst);
  uint64_t count = oldest_first.size();
  uint64_t bytes = 0;
  for (const DumpFileInfo& dump : oldest_first) bytes += dump.size;
  const uint64_t max_age = static_cast<uint64_t>(limits.max_age_days) * kFileTimeTicksPerDay;

  std::vector<std::wstring> chosen;
  for (const DumpFileInfo& dump : oldest_first) {
    const bool too_old = max_age != 0 && dump.time < now && now - dump.time > max_age;
    if (!too_old && count <= limits.max_dumps && bytes <= limits.max_bytes) break;
    if (SameName(dump.name, protected_name)) continue;
    chosen.push_back(dump.name);
    --count;
    bytes -= dump.size;
  }
  return chosen;
}

bool IsSidecarOf(const std::wstring& file_name, const std::wstring& dump_name) {
  const std::wstring prefix = dump_name + L".";
  return file_name.size() > prefix.size() && SameName(file_name.substr(0, prefix.size()), prefix);
}

std::vector<DumpFileInfo> ListDumpFiles(const std::wstring& dir) {
  std::vector<DumpFileInfo> dumps = ListFiles(dir);
  dumps.erase(std::remove_if(dumps.begin(), dumps.end(),
                             [](const DumpFileInfo& file) {
                               return !EndsWith(file.name, kDumpExtension);
                             }),
              dumps.end());
  std::sort(dumps.begin(), dumps.end(), OlderFirst);
  return dumps;
}

RetentionOutcome EnforceDumpRetention(const std::wstring& dir, const RetentionLimits& limits,
                                      const std::wstring& protected_name) {
  RetentionOutcome outcome;
  const std::vector<DumpFileInfo> dumps = ListDumpFiles(dir);
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const std::vector<std::wstring> chosen =
      SelectDumpsToRemove(dumps, limits, protected_name, Join(now.dwHighDateTime, now.dwLowDateTime));
  if (chosen.empty()) return outcome;

  const std::vector<DumpFileInfo> files = ListFiles(dir);
  for (const std::wstring& name : chosen) {
    if (!DeleteFileW((dir + L"\\" + name).c_str())) {
      outcome.failed.push_back({name, GetLastError()});
      continue;
    }
    // The dump goes first: a sidecar left by an interruption names nothing.
    for (const DumpFileInfo& file : files) {
      if (IsSidecarOf(file.name, name)) DeleteFileW((dir + L"\\" + file.name).c_str());
    }
    for (const DumpFileInfo& dump : dumps) {
      if (dump.name == name) outcome.removed.push_back(dump);
    }
  }
  return outcome;
}

}  // namespace crash
