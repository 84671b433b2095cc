/*
 * Gives tests a scratch directory that cleans up after itself, whole-file reading and writing,
 * directory listing, and symbolic links made through the Unix shell under Wine. Most helpers
 * report failure through their result; the TempDir constructor instead records a test failure and
 * leaves its path empty, which its destructor relies on. The link functions go through
 * RunUnixCommand, which learns of success only by polling with WaitForFile for a marker file.
 */
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "win/win.h"

namespace crash {
namespace test {
namespace {

constexpr DWORD kPollIntervalMs = 20;
constexpr int kMaxNameAttempts = 100;

// Atomic, so that objects made on several threads draw different numbers. A failed attempt uses
// one up too, which gives the retry a new name.
std::atomic<unsigned> next_temp_id{0};

// Closes a directory search.
class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : handle_(h) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    // A failed FindFirstFileW returns INVALID_HANDLE_VALUE, not null, so that is the value tested
    // for.
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Matches exactly "." and ".."; a real name such as ".cache" must not be skipped, or its directory
// could not be emptied.
bool IsDotEntry(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') ||
         (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

}  // namespace

std::wstring BinDir() { return ExecutableFolder(); }

TempDir::TempDir() {
  wchar_t base[MAX_PATH] = {};
  DWORD length = GetTempPathW(MAX_PATH, base);
  std::wstring root(base, length);
  // The separator is added back when the name is joined, so a trailing one here would be doubled.
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  // Parallel test processes share the temporary directory: the process id
  // and a per-process counter keep the names apart, the tick count keeps
  // them apart from a dead process whose id came back.
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::wstring candidate = root + L"\\crash_e2e_" + std::to_wstring(GetCurrentProcessId()) +
                             L"_" + std::to_wstring(next_temp_id++) + L"_" +
                             std::to_wstring(GetTickCount());
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // Only a name clash is worth another try; any other error would meet the next name as well.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  ADD_FAILURE() << "cannot create a temporary directory under " << Narrow(root);
}

TempDir::~TempDir() {
  // With an empty path RemoveTree would search "\*", the root of the current drive, and start
  // deleting there.
  if (!path_.empty()) RemoveTree(path_);
}

std::wstring TempDir::Child(const std::wstring& name) const { return path_ + L"\\" + name; }

bool RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  {
    // The enclosing block ends the search before RemoveDirectoryW runs, since an open search
    // handle keeps the directory in use.
    FindHandle find(FindFirstFileW((path + L"\\*").c_str(), &entry));
    if (find) {
      do {
        if (IsDotEntry(entry.cFileName)) continue;
        std::wstring child = path + L"\\" + entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          // The result can be ignored: a child that stays makes the final RemoveDirectoryW fail,
          // as it takes only empty directories.
          RemoveTree(child);
        } else {
          // DeleteFileW refuses a read-only file, so the attribute is cleared first.
          SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(child.c_str());
        }
      } while (FindNextFileW(find.Get(), &entry));
    }
  }
  return RemoveDirectoryW(path.c_str()) != 0;
}

bool DirectoryExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

wchar_t UnmappedDrive() {
  const DWORD drives = GetLogicalDrives();
  for (int letter = 'Y'; letter >= 'D'; --letter) {
    if ((drives & (1u << (letter - 'A'))) == 0) return static_cast<wchar_t>(letter);
  }
  return 0;
}

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  // Sharing everything lets a file be read while another process still has it open for writing.
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  LARGE_INTEGER size;
  // ReadFile takes a 32-bit count, so a file of 4 GB or more is refused and not cut short.
  if (!GetFileSizeEx(file.Get(), &size) || size.HighPart != 0) return std::nullopt;
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file skips the read and yields an empty string, distinct from null. A short read
  // counts as failure.
  if (!bytes.empty() &&
      (!ReadFile(file.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) ||
       read != bytes.size())) {
    return std::nullopt;
  }
  return bytes;
}

bool WriteFileOfAge(const std::wstring& path, const std::string& bytes, int days) {
  if (!WriteWholeFile(path, bytes)) return false;
  // The third field is the day of the week, which the conversion ignores; the fourth is the day of
  // the month.
  SYSTEMTIME base = {2020, 1, 0, 1, 0, 0, 0, 0};
  FILETIME time = {};
  if (!SystemTimeToFileTime(&base, &time)) return false;
  ULARGE_INTEGER ticks = {{time.dwLowDateTime, time.dwHighDateTime}};
  // A FILETIME counts units of 100 ns, 10,000,000 to the second, so a day adds 864,000,000,000.
  // With `days` 3 the file is dated 2020-01-04.
  ticks.QuadPart += static_cast<ULONGLONG>(days) * 24 * 3600 * 10000000ull;
  time = {ticks.LowPart, ticks.HighPart};
  // Dated only after the content is written, because writing would set the last write time anew.
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool dated = SetFileTime(file, nullptr, nullptr, &time) != FALSE;
  CloseHandle(file);
  return dated;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

std::vector<std::wstring> ListFiles(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  FindHandle find(FindFirstFileW((dir + L"\\*").c_str(), &entry));
  if (!find) return names;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
  } while (FindNextFileW(find.Get(), &entry));
  // The search order depends on the file system. Sorting goes by code unit, so "B" comes before
  // "a".
  std::sort(names.begin(), names.end());
  return names;
}

bool WaitForFile(const std::wstring& path, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    if (FileExists(path)) return true;
    // Checked after the file test, so a timeout of 0 still looks once. The unsigned difference
    // survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (GetTickCount() - start >= timeout_ms) return false;
    Sleep(kPollIntervalMs);
  }
}

namespace {

constexpr DWORD kUnixCommandTimeoutMs = 5000;

// The Unix path Wine maps a Windows path to; empty when not under Wine.
std::string UnixPath(const std::wstring& path) {
  using UnixNameFn = char*(CDECL*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // Windows itself does not export this function, so there the path is empty and the link
  // functions return false.
  if (unix_name == nullptr) return std::string();
  char* name = unix_name(path.c_str());
  if (name == nullptr) return std::string();
  std::string text = name;
  // Wine allocates the name on the process heap; it is copied above and must be freed here.
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

// Runs `command` by the Unix shell with `a` and `b` as $1 and $2. Wine cannot
// wait on a Unix process's handle, so the command leaves a marker file,
// which is waited for and removed.
bool RunUnixCommand(const std::string& command, const std::wstring& a, const std::wstring& b) {
  const std::wstring marker = a + L".done";
  const std::string unix_a = UnixPath(a);
  const std::string unix_b = UnixPath(b);
  const std::string unix_marker = UnixPath(marker);
  if (unix_a.empty() || unix_b.empty() || unix_marker.empty()) return false;
  // The escaped quotes keep the script one argument of -c. The word sh fills $0, so that `a`
  // becomes $1, `b` $2 and the marker $3; as parameters, paths with spaces stay whole. The &&
  // creates the marker only if the command succeeded, so a failed command costs the full timeout.
  const std::string line = "/bin/sh -c \"" + command + " && : > \\\"$3\\\"\" sh \"" + unix_a +
                           "\" \"" + unix_b + "\" \"" + unix_marker + "\"";
  std::wstring wide_line(line.begin(), line.end());
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &wide_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const bool done = WaitForFile(marker, kUnixCommandTimeoutMs);
  DeleteFileW(marker.c_str());
  return done;
}

}  // namespace

bool MakeUnixLink(const std::wstring& link, const std::wstring& target) {
  // ln takes the target first, hence $2 before $1.
  return RunUnixCommand("ln -s \\\"$2\\\" \\\"$1\\\"", link, target);
}

bool RemoveUnixLink(const std::wstring& link) {
  // The script uses only $1; the link is passed twice because an empty second path would be
  // refused. With -f, a link that is already gone counts as removed.
  return RunUnixCommand("rm -f \\\"$1\\\"", link, link);
}


}  // namespace test
}  // namespace crash
