#include "dump/dump_retention.h"

#include <algorithm>

#include "win/win.h"

namespace crash {
namespace {

constexpr DWORD kFinalPathUnits = 32768;

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

uint64_t Now() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return Join(now.dwHighDateTime, now.dwLowDateTime);
}

std::wstring FinalPath(HANDLE handle) {
  std::wstring path(kFinalPathUnits, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, &path[0], kFinalPathUnits,
                                                 FILE_NAME_NORMALIZED);
  if (length == 0 || length >= kFinalPathUnits) return std::wstring();
  path.resize(length);
  return path;
}

// The folder as the system names it once every link on the way is
// resolved; empty when it cannot be opened.
std::wstring FinalFolderPath(const std::wstring& dir) {
  UniqueFile folder(CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return folder ? FinalPath(folder.Get()) : std::wstring();
}

// True when `file`, opened as `name` in the folder whose final path is
// `folder`, is that file itself and no link to another: a reparse point
// (Windows) carries its attribute; Wine shows a Unix symlink as a plain
// file, but the handle's final path is then the target's.
bool IsPlainFileNamed(HANDLE file, const std::wstring& folder, const std::wstring& name) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file, &info)) return false;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return false;
  }
  return !folder.empty() && SameName(FinalPath(file), folder + L"\\" + name);
}

// Removes `name` through one handle that is shared with nobody, so that a
// file anybody holds open stays, and checked before, so that a link is
// never followed. ERROR_SUCCESS or why not.
DWORD RemovePlainFile(const std::wstring& dir, const std::wstring& folder,
                      const std::wstring& name) {
  UniqueFile file(CreateFileW((dir + L"\\" + name).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return GetLastError();
  if (!IsPlainFileNamed(file.Get(), folder, name)) return kRetentionLinkError;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (!SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition,
                                  sizeof(disposition))) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

// False only for a file that opens and turns out to be a link.
bool IsNoLink(const std::wstring& dir, const std::wstring& folder, const std::wstring& name) {
  UniqueFile file(CreateFileW((dir + L"\\" + name).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // One that cannot even be looked at cannot be removed either.
  return !file || IsPlainFileNamed(file.Get(), folder, name);
}

// Every plain file directly in `dir`, by name, with its size and time;
// links on Windows are left out here, Unix links under Wine by the callers.
std::vector<DumpFileInfo> ListFiles(const std::wstring& dir) {
  std::vector<DumpFileInfo> files;
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((dir + L"\\*").c_str(), &found));
  if (!search) return files;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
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

// The product's files of `extension` among `files`, links left out, oldest first.
std::vector<DumpFileInfo> OwnFiles(const std::vector<DumpFileInfo>& files, const std::wstring& dir,
                                   const std::wstring& folder, const wchar_t* pid,
                                   const wchar_t* extension) {
  std::vector<DumpFileInfo> own;
  for (const DumpFileInfo& file : files) {
    if (!IsOwnDumpName(file.name.c_str(), pid, extension)) continue;
    if (!IsNoLink(dir, folder, file.name)) continue;
    own.push_back(file);
  }
  std::sort(own.begin(), own.end(), OlderFirst);
  return own;
}

bool IsKept(const std::wstring& name, const std::vector<std::wstring>& kept) {
  for (const std::wstring& k : kept) {
    if (SameName(name, k)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::wstring> SelectDumpsToRemove(const std::vector<DumpFileInfo>& dumps,
                                              const RetentionLimits& limits,
                                              const std::vector<std::wstring>& kept, uint64_t now) {
  std::vector<DumpFileInfo> oldest_first = dumps;
  std::sort(oldest_first.begin(), oldest_first.end(), OlderFirst);
  uint64_t count = oldest_first.size();
  uint64_t bytes = 0;
  for (const DumpFileInfo& dump : oldest_first) bytes += dump.size + dump.sidecar_bytes;
  const uint64_t max_age = static_cast<uint64_t>(limits.max_age_days) * kFileTimeTicksPerDay;
  const uint64_t newest_removable = NewestRemovableTime(now);

  std::vector<std::wstring> chosen;
  for (const DumpFileInfo& dump : oldest_first) {
    const bool too_old = max_age != 0 && dump.time < now && now - dump.time > max_age;
    if (!too_old && count <= limits.max_dumps && bytes <= limits.max_bytes) break;
    if (dump.time > newest_removable || IsKept(dump.name, kept)) continue;
    chosen.push_back(dump.name);
    --count;
    bytes -= dump.size + dump.sidecar_bytes;
  }
  return chosen;
}

uint64_t NewestRemovableTime(uint64_t now) {
  const uint64_t age = kMinRemovableAgeMinutes * kFileTimeTicksPerMinute;
  return now > age ? now - age : 0;
}

bool IsSidecarOf(const std::wstring& file_name, const std::wstring& dump_name) {
  const std::wstring prefix = dump_name + L".";
  return file_name.size() > prefix.size() && SameName(file_name.substr(0, prefix.size()), prefix);
}

std::vector<DumpFileInfo> ListDumpFiles(const std::wstring& dir, const wchar_t* pid) {
  return OwnFiles(ListFiles(dir), dir, FinalFolderPath(dir), pid, kDumpExtension);
}

RetentionOutcome EnforceDumpRetention(const std::wstring& dir, const std::wstring& pid,
                                      const RetentionLimits& limits,
                                      const std::wstring& protected_name) {
  RetentionOutcome outcome;
  const std::vector<DumpFileInfo> files = ListFiles(dir);
  const std::wstring folder = FinalFolderPath(dir);
  if (folder.empty()) return outcome;
  const uint64_t now = Now();
  std::vector<DumpFileInfo> dumps = OwnFiles(files, dir, folder, pid.c_str(), kDumpExtension);
  for (DumpFileInfo& dump : dumps) {
    for (const DumpFileInfo& file : files) {
      if (IsSidecarOf(file.name, dump.name)) dump.sidecar_bytes += file.size;
    }
  }

  // One at a time, the choice made again after each: a dump that stays
  // still counts, so the next oldest goes in its place.
  std::vector<DumpFileInfo> remaining = dumps;
  std::vector<std::wstring> kept = {protected_name};
  for (;;) {
    const std::vector<std::wstring> chosen =
        SelectDumpsToRemove(remaining, limits, kept, now);
    if (chosen.empty()) break;
    const std::wstring& name = chosen.front();
    const DWORD error = RemovePlainFile(dir, folder, name);
    if (error != ERROR_SUCCESS) {
      outcome.failed.push_back({name, error});
      kept.push_back(name);
      continue;
    }
    // The dump goes first: a sidecar left by an interruption names nothing.
    for (const DumpFileInfo& file : files) {
      if (!IsSidecarOf(file.name, name)) continue;
      const DWORD sidecar_error = RemovePlainFile(dir, folder, file.name);
      if (sidecar_error != ERROR_SUCCESS) outcome.failed.push_back({file.name, sidecar_error});
    }
    const auto gone = std::find_if(remaining.begin(), remaining.end(),
                                   [&](const DumpFileInfo& dump) { return dump.name == name; });
    outcome.removed.push_back(*gone);
    remaining.erase(gone);
  }

  for (const DumpFileInfo& unfinished :
       OwnFiles(files, dir, folder, pid.c_str(), kUnfinishedDumpExtension)) {
    if (unfinished.time > NewestRemovableTime(now)) continue;
    const DWORD error = RemovePlainFile(dir, folder, unfinished.name);
    if (error == ERROR_SUCCESS) {
      outcome.removed_unfinished.push_back(unfinished.name);
    } else {
      outcome.failed.push_back({unfinished.name, error});
    }
  }
  return outcome;
}

}  // namespace crash
