// A bug reporter's side of the line ComposeReporterCommandLine writes: the
// module's own words (pid=, version=, dmpfile=) read back from the words a
// reporter was started with. Every reporter of this project reads them
// here, so that all of them agree on which word is which. Not for the crash
// path: it allocates.
#pragma once

#include <string>

namespace crash {

// The keys of the module's words, as the composer writes them.
constexpr wchar_t kReporterPidKey[] = L"pid";
constexpr wchar_t kReporterVersionKey[] = L"version";
constexpr wchar_t kReporterDumpKey[] = L"dmpfile";

// Each `has_*` is false while that word has not been read.
struct ReporterModuleWords {
  bool has_pid = false;
  std::wstring pid;
  bool has_version = false;
  std::wstring version;
  bool has_dump = false;
  std::wstring dump_path;
};

enum class ModuleWordRead {
  kOther,     // not one of the module's words; `words` unchanged
  kTaken,     // the first of its kind: now in `words`
  kRepeated,  // one of them again: the first one counts, `words` unchanged
};

// Reads one word. A key matches whatever its letter case, as every key a
// reporter reads does: "PID=9" from the host's parameters is the module's
// pid= given again, not a value of its own that could pass for it.
ModuleWordRead ReadModuleWord(const std::wstring& word, ReporterModuleWords& words);

// Whether `key` is `name` with ASCII letters compared without their case.
bool IsSameKey(const std::wstring& key, const wchar_t* name);

}  // namespace crash
