// Files and directories for end-to-end tests: where the built programs are,
// a fresh directory per test, and small whole-file helpers.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "win/text.h"

namespace crash {
namespace test {

// The directory of the running test executable, where every built program
// and the DLL land.
std::wstring BinDir();

// A fresh directory under the system's temporary directory, unique to this
// process and object, removed with everything in it when the object goes.
// Failing to create one is a test failure, and path() is then empty.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::wstring& path() const { return path_; }
  // path() + "\" + name.
  std::wstring Child(const std::wstring& name) const;

 private:
  std::wstring path_;
};

// Removes a directory and everything below it; false when anything stayed.
bool RemoveTree(const std::wstring& path);

bool DirectoryExists(const std::wstring& path);
bool FileExists(const std::wstring& path);
// A file or a directory.
bool PathExists(const std::wstring& path);

// A drive letter that names no drive here, or 0 when every letter is taken.
wchar_t UnmappedDrive();

// The whole file as bytes; null when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::wstring& path);
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);

// A file of `bytes` whose last write time is `days` days after 2020-01-01,
// so that files made in one test can be ordered by age.
bool WriteFileOfAge(const std::wstring& path, const std::string& bytes, int days);

// Names (not paths) of the plain files directly in `dir`, sorted; empty
// when the directory does not exist.
std::vector<std::wstring> ListFiles(const std::wstring& dir);

// Polls until the file exists or `timeout_ms` has passed; true when it
// appeared.
bool WaitForFile(const std::wstring& path, DWORD timeout_ms);

// A Unix symbolic link at `link` (a Windows path) to `target`, made on the
// Unix side: Wine's CreateSymbolicLinkW answers TRUE and makes nothing.
// Wine then shows the link as a plain file. False when it did not appear.
bool MakeUnixLink(const std::wstring& link, const std::wstring& target);
// Removes the link itself (DeleteFileW on it removes its target); false
// when that could not be confirmed.
bool RemoveUnixLink(const std::wstring& link);

// UTF-8 of a UTF-16 text, for messages and comparisons with the reports.
inline std::string Narrow(const std::wstring& text) { return Utf8(text); }

}  // namespace test
}  // namespace crash
