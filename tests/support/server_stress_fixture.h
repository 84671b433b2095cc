// What the crash server's reliability tests share beyond the hosts-and-
// server fixture: the counts of a process's handles and threads and of this
// process's reserved address space, the server's account of a host's end,
// and seeded generators whose seed every test prints.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "resource_usage.h"

namespace crash {
namespace test {

// The server's last line about a registered host: it ended, or its failed
// dump made the server drop it.
inline bool SessionEnded(const ServerProcess& server, DWORD host_process_id) {
  const std::string id = std::to_string(host_process_id);
  return server.CountLogLines("process " + id + " ended; forgotten") +
             server.CountLogLines("process " + id + " dropped after its failed dump") >
         0;
}

// Polls (bounded) for that line.
inline bool WaitForSessionEnd(const ServerProcess& server, DWORD host_process_id) {
  const DWORD start = GetTickCount();
  while (!SessionEnded(server, host_process_id)) {
    if (GetTickCount() - start >= kServerLogWaitMs) return false;
    Sleep(kPollMs);
  }
  return true;
}

// Calls `action` (SuspendThread, ResumeThread) on every thread of
// `process_id`; how many calls succeeded.
inline int ForEveryThread(DWORD process_id, DWORD(WINAPI* action)(HANDLE)) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  int done = 0;
  for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
       more = Thread32Next(snapshot.Get(), &entry)) {
    if (entry.th32OwnerProcessID != process_id) continue;
    UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
    if (thread && action(thread.Get()) != static_cast<DWORD>(-1)) ++done;
  }
  return done;
}

// Suspends every thread of `process_id`; how many were suspended.
inline int SuspendAllThreads(DWORD process_id) { return ForEveryThread(process_id, SuspendThread); }

// Resumes every thread of `process_id`; how many were resumed.
inline int ResumeAllThreads(DWORD process_id) { return ForEveryThread(process_id, ResumeThread); }

// The server's writer processes: crash_server.exe children of `server`,
// created after it (Wine soon reuses process ids).
inline std::vector<DWORD> WriterProcesses(DWORD server) {
  std::vector<DWORD> writers;
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
  FILETIME server_created, exited, kernel, user;
  if (!process || !GetProcessTimes(process.Get(), &server_created, &exited, &kernel, &user)) {
    return writers;
  }
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return writers;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ParentProcessID != server || _wcsicmp(entry.szExeFile, kCrashServer) != 0) {
      continue;
    }
    UniqueHandle child(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    FILETIME created;
    if (child && GetProcessTimes(child.Get(), &created, &exited, &kernel, &user) &&
        CompareFileTime(&created, &server_created) >= 0) {
      writers.push_back(entry.th32ProcessID);
    }
  }
  return writers;
}

inline std::string WrittenLine(DWORD host_process_id) {
  return "dump of process " + std::to_string(host_process_id) + " written";
}

// A number from the environment, or `fallback` when it is not set.
inline unsigned long EnvironmentNumber(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoul(text, nullptr, 0);
}

// The seed of a generated run: from `name` when set (to repeat a run), else
// the clock's; printed either way.
inline uint32_t SeedFrom(const char* name) {
  const uint32_t seed =
      static_cast<uint32_t>(EnvironmentNumber(name, static_cast<unsigned long>(GetTickCount())));
  std::printf("%s=%lu\n", name, static_cast<unsigned long>(seed));
  return seed;
}

// Every file and directory below `root`, as full paths; directories end
// with a backslash.
inline void ListTree(const std::wstring& root, std::set<std::wstring>& out) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = root + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.insert(path + L"\\");
      ListTree(path, out);
    } else {
      out.insert(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

inline std::set<std::wstring> Tree(const std::wstring& root) {
  std::set<std::wstring> entries;
  ListTree(root, entries);
  return entries;
}

// The absolute form of a path, with its "." and ".." pieces resolved.
inline std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH] = {};
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  return length > 0 && length < MAX_PATH ? std::wstring(full, length) : std::wstring();
}

// What appeared below `root` since `before` and is neither a directory the
// text of `dmpdir` (absolute) spells on its way, nor a file directly in the
// directory it names: what a dump wrote somewhere else. An empty `dmpdir`
// names no directory: everything new counts.
inline std::vector<std::wstring> WrittenOutside(const std::set<std::wstring>& before,
                                                const std::wstring& root,
                                                const std::wstring& dmpdir) {
  std::set<std::wstring> on_the_way;
  for (size_t at = dmpdir.find(L'\\'); !dmpdir.empty(); at = dmpdir.find(L'\\', at + 1)) {
    const std::wstring full = FullPath(dmpdir.substr(0, at));
    if (!full.empty()) on_the_way.insert(full.back() == L'\\' ? full : full + L'\\');
    if (at == std::wstring::npos) break;
  }
  std::wstring dir = FullPath(dmpdir);
  if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
  std::vector<std::wstring> outside;
  for (const std::wstring& path : Tree(root)) {
    if (before.count(path) != 0) continue;
    bool allowed = false;
    for (const std::wstring& way : on_the_way) {
      allowed = allowed || _wcsicmp(way.c_str(), path.c_str()) == 0;
    }
    const bool inside = !dir.empty() && path.back() != L'\\' && path.size() > dir.size() &&
                        _wcsnicmp(path.c_str(), dir.c_str(), dir.size()) == 0 &&
                        path.find(L'\\', dir.size()) == std::wstring::npos;
    if (!allowed && !inside) outside.push_back(path);
  }
  return outside;
}

class ServerCrash : public HostsAndServer {
 protected:
  // One dump of `code` on a thread the host reported as faulting, one
  // reporter run with that dump's line, a host that ended at once with the
  // code.
  void ExpectOneDumpAndOneReporter(const TimedHostRun& timed, DWORD code) {
    const CrashHostRun& run = timed.run;
    ASSERT_TRUE(run.process.finished);
    EXPECT_EQ(code, run.process.exit_code);
    EXPECT_LT(timed.ms, kHostEndsBeforeServerTimeoutMs) << "held up by the wait for the server";
    EXPECT_EQ(crash_host::kModeOutOfProcess, run.Reported(crash_host::kMode));
    EXPECT_FALSE(run.record) << "the host started a reporter of its own";
    // Every request the host made has been served or dropped by now.
    ASSERT_TRUE(WaitForSessionEnd(server_, run.process.process_id));
    EXPECT_EQ(1u, server_.CountLogLines(WrittenLine(run.process.process_id)));

    ASSERT_EQ(1u, run.dump_files.size()) << "dump directory " << Narrow(dump_dir_);
    std::optional<DumpContents> dump = ReadDump(DumpPath(run.dump_files[0]));
    ASSERT_TRUE(dump);
    ASSERT_TRUE(dump->exception);
    EXPECT_EQ(code, dump->exception->code);
    const std::vector<uint32_t> ids = run.ReportedNumbers(crash_host::kCrashThread);
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), dump->exception->thread_id))
        << "the dumped thread is none of the faulting ones";
    ExpectHandlerInfo(*dump, dump->exception->thread_id, WrittenBy::kServer);

    const std::vector<std::wstring> records = WaitForRecords(1);
    ASSERT_EQ(1u, records.size()) << "bug reporter runs";
    EXPECT_EQ(Narrow(ExpectedRecord(run.dump_files[0])), Narrow(records[0]));
  }
};

}  // namespace test
}  // namespace crash
