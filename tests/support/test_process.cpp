/*
 * Starts a program with a changed environment, waits for it within a time limit, and finds the
 * processes it started. A caller can build the command line with JoinCommandLine, whose quoting
 * keeps each argument whole, and pass it to RunProcess. The process id and creation time in the
 * outcome are what ChildProcessIds takes to find children, even after the parent has ended.
 */
#include "test_process.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cwctype>

#include "test_files.h"
#include "win/win.h"

namespace crash {
namespace test {
namespace {

constexpr DWORD kKillWaitMs = 5000;

bool SameVariableName(const std::wstring& entry, const std::wstring& name) {
  // The '=' must follow the name directly: "Path" matches "PATH=C:\x" but not "PATHEXT=.EXE",
  // which has an E there. The size test keeps the index in range.
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::towupper(entry[i]) != std::towupper(name[i])) return false;
  }
  return true;
}

// This process's environment with `extra` laid over it, as the double-
// terminated block CreateProcessW takes.
std::wstring EnvironmentBlock(const Environment& extra) {
  std::vector<std::wstring> entries;
  wchar_t* current = GetEnvironmentStringsW();
  // The block is a run of terminated strings that ends with an empty one.
  for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    entries.emplace_back(entry);
  }
  if (current != nullptr) FreeEnvironmentStringsW(current);

  for (const auto& [name, value] : extra) {
    bool replaced = false;
    for (std::wstring& entry : entries) {
      if (!SameVariableName(entry, name)) continue;
      // An empty value leaves "NAME=" in the block; `extra` cannot remove a variable.
      entry = name + L"=" + value;
      replaced = true;
    }
    if (!replaced) entries.push_back(name + L"=" + value);
  }

  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // The second terminator ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
  block += L'\0';
  return block;
}

}  // namespace

std::wstring QuoteArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: n of them become 2n + 1, the last one escaping
    // the quote. So a\"b turns into a\\\"b, while the backslash in C:\dir stays single.
    if (unit == L'"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += unit;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring JoinCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    if (!line.empty()) line += L' ';
    line += QuoteArgument(argument);
  }
  return line;
}

ProcessOutcome RunProcess(const std::wstring& command_line, const Environment& extra,
                          DWORD timeout_ms) {
  ProcessOutcome outcome;
  std::wstring environment = EnvironmentBlock(extra);
  // CreateProcessW may write to the command line, so it gets a terminated buffer of its own.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // The environment is UTF-16; without CREATE_UNICODE_ENVIRONMENT it would be read as ANSI text.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      &environment[0], nullptr, &startup, &info)) {
    ADD_FAILURE() << "cannot start " << Narrow(command_line) << " (error " << GetLastError() << ")";
    return outcome;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  outcome.started = true;
  outcome.process_id = info.dwProcessId;
  // GetProcessTimes needs all four pointers, though only the creation time is wanted.
  FILETIME ignored[3];
  GetProcessTimes(process.Get(), &outcome.creation_time, &ignored[0], &ignored[1], &ignored[2]);

  if (WaitForSingleObject(process.Get(), timeout_ms) != WAIT_OBJECT_0) {
    TerminateProcess(process.Get(), 1);
    // TerminateProcess only starts the ending; the wait gives the process time to go and release
    // its files.
    WaitForSingleObject(process.Get(), kKillWaitMs);
    ADD_FAILURE() << "did not end within " << timeout_ms << " ms, killed: " << Narrow(command_line);
    return outcome;
  }
  outcome.finished = true;
  GetExitCodeProcess(process.Get(), &outcome.exit_code);
  return outcome;
}

namespace {

bool CreatedSince(DWORD process_id, const FILETIME& since) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return false;  // already gone
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process.Get(), &created, &exited, &kernel, &user)) return false;
  // Process ids are reused, so an older process may name the same parent id. One created before
  // the parent cannot be its child; an equal time is accepted.
  return CompareFileTime(&created, &since) >= 0;
}

}  // namespace

std::vector<DWORD> ChildProcessIds(DWORD parent_id, const FILETIME* parent_created) {
  std::vector<DWORD> children;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    ADD_FAILURE() << "cannot list processes (error " << GetLastError() << ")";
    return children;
  }
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the size is set first.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    // Direct children only. The second test drops a process listed as its own parent, as the idle
    // process with id 0 is.
    if (entry.th32ParentProcessID == parent_id && entry.th32ProcessID != parent_id &&
        (parent_created == nullptr || CreatedSince(entry.th32ProcessID, *parent_created))) {
      children.push_back(entry.th32ProcessID);
    }
  }
  return children;
}

}  // namespace test
}  // namespace crash
