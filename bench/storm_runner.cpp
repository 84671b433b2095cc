// storm_runner --work DIR [--bin DIR] [--hosts N,N,...]: crash storms
// against one crash server. For each N, a fresh server and N hosts
// (crash_host.exe, each with the module) start together, initialise, wait
// for one event and then all crash at once. Printed per N: the hosts that
// registered, the whole dumps (by the server and by the hosts themselves),
// the hosts left without one, the hosts dumped twice (by the server and by
// themselves), the unfinished .tmp files left, the hosts that hung, the time
// from the crash to the last dump and to the last host's end, and the
// server's peak working set. The last line is "storm_200_lost=K" (n/a
// without a run of 200). --bin takes the server, the host and the DLL from
// another build, to measure before and after a change.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_record.h"
#include "dump/dump_check.h"
#include "handler/handler_thread.h"
#include "server_client/server_client.h"
#include "win/win.h"

namespace {

using bench::ParseCounts;
using bench::Quote;
using bench::StartProcess;
using crash::UniqueHandle;

constexpr DWORD kServerStartMs = 20000;
// crash_host waits 30 s for its event: every host has initialised by then
// or never will.
constexpr DWORD kHostsReadyMs = 28000;
// A host's documented bound: it waits for the server up to
// kServerDumpTimeoutMs, then writes its own dump for as long as that moves,
// and gives it up kDumpStallMs after it stops. A host that is still running
// when its processor time has stood still for longer than both (and a
// margin) has passed its bound: it counts as hung and is killed. However the
// hosts move, the storm ends at kStormEndMs, and the hosts still running
// count as hung.
constexpr DWORD kHostStillMs = crash::kServerDumpTimeoutMs + crash::kDumpStallMs + 5000;
constexpr DWORD kStormEndMs = 600000;
constexpr DWORD kHostPollMs = 500;
// After the hosts, the server may still finish dumps it started.
constexpr DWORD kDumpsSettleMs = 3000;
constexpr DWORD kDumpsSettleBoundMs = 30000;
constexpr DWORD kPollMs = 50;
constexpr DWORD kAccessViolation = 0xC0000005;
// Each host's PID value: every dump's name says whose it is.
constexpr size_t kFirstPid = 1000;

std::wstring bin_dir;
std::wstring work_dir;

std::string ReadFileText(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return "";
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    text.append(buffer, read);
  }
  return text;
}

size_t CountLines(const std::string& text, const char* needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

bool EndsWith(const std::wstring& text, const wchar_t* tail) {
  const size_t length = wcslen(tail);
  return text.size() >= length && _wcsicmp(text.c_str() + text.size() - length, tail) == 0;
}

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

struct Folder {
  size_t whole = 0;
  size_t not_whole = 0;  // under a .dmp name
  size_t unfinished = 0;
  uint64_t last_dump = 0;  // FILETIME ticks of the newest whole dump
  // Whole dumps per host, by the PID value its name begins with.
  std::vector<size_t> per_host;
};

// The host a dump's name ("PID_VID_time.dmp") belongs to, or SIZE_MAX.
size_t HostOf(const std::wstring& name, size_t hosts) {
  wchar_t* end = nullptr;
  const unsigned long pid = wcstoul(name.c_str(), &end, 10);
  if (end == name.c_str() || *end != L'_' || pid < kFirstPid || pid - kFirstPid >= hosts) {
    return SIZE_MAX;
  }
  return pid - kFirstPid;
}

Folder LookAt(const std::wstring& dir, size_t hosts) {
  Folder folder;
  folder.per_host.assign(hosts, 0);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return folder;
  do {
    const std::wstring name = found.cFileName;
    if (EndsWith(name, L".tmp")) ++folder.unfinished;
    if (!EndsWith(name, L".dmp")) continue;
    UniqueHandle file(CreateFileW((dir + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (file && crash::CheckDumpFile(file.Get()) == crash::DumpFault::kNone) {
      ++folder.whole;
      const size_t host = HostOf(name, hosts);
      if (host != SIZE_MAX) ++folder.per_host[host];
      const uint64_t written = Ticks(found.ftLastWriteTime);
      if (written > folder.last_dump) folder.last_dump = written;
    } else {
      ++folder.not_whole;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return folder;
}

struct StormResult {
  bool ran = false;
  size_t hosts = 0;
  size_t started = 0;
  size_t initialised = 0;
  size_t registered = 0;
  size_t server_dumps = 0;
  size_t crashed = 0;
  size_t hung = 0;
  size_t lost = 0;     // hosts without a whole dump
  size_t twice = 0;    // hosts with more than one
  Folder folder;
  double last_dump_ms = -1;
  double last_host_ms = -1;
  double server_peak_mib = -1;
  size_t server_not_waiting = 0;
};

// Without a server every host writes its own dump at the same moment: as
// many copies of the system's writer as hosts, each in its own process.
bool no_server = false;

StormResult RunStorm(size_t hosts, int round) {
  StormResult result;
  result.hosts = hosts;
  const std::wstring dir =
      work_dir + L"\\storm_" + std::to_wstring(hosts) + L"_" + std::to_wstring(round);
  const std::wstring dumps = dir + L"\\dumps";
  const std::wstring reports = dir + L"\\reports";
  CreateDirectoryW(dir.c_str(), nullptr);
  CreateDirectoryW(dumps.c_str(), nullptr);
  CreateDirectoryW(reports.c_str(), nullptr);

  const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"_" +
                           std::to_wstring(hosts) + L"_" + std::to_wstring(round);
  const std::wstring ready_name = L"crash_storm_ready_" + tag;
  const std::wstring go_name = L"crash_storm_go_" + tag;
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
  UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, go_name.c_str()));
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  const std::wstring log_path = dir + L"\\server.log";
  UniqueHandle log(CreateFileW(log_path.c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!ready || !go || !log) return result;

  UniqueHandle server;
  if (!no_server &&
      !StartProcess(Quote(bin_dir + L"\\crash_server.exe") + L" --ready-event " + ready_name +
                        L" --max-dumps 100000 --max-mb 100000",
                    log.Get(), server)) {
    std::fprintf(stderr, "storm: cannot start the crash server (error %lu)\n", GetLastError());
    return result;
  }
  const HANDLE server_waits[] = {ready.Get(), server.Get()};
  if (!no_server &&
      WaitForMultipleObjects(2, server_waits, FALSE, kServerStartMs) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "storm: the crash server did not start\n");
    TerminateProcess(server.Get(), 1);
    return result;
  }

  // The hosts' own words (Wine's note on each unhandled fault) are not the
  // figures.
  UniqueHandle quiet(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr));
  std::vector<UniqueHandle> processes;
  std::vector<std::wstring> report_paths;
  for (size_t i = 0; i < hosts; ++i) {
    const std::wstring report = reports + L"\\host_" + std::to_wstring(i) + L".txt";
    UniqueHandle process;
    if (!StartProcess(Quote(bin_dir + L"\\crash_host.exe") + L" --crash av-main --pid " +
                          std::to_wstring(kFirstPid + i) + L" --dmpdir " + Quote(dumps) +
                          L" --wait-event " + go_name + L" --report " + Quote(report),
                      quiet.Get(), process)) {
      continue;
    }
    processes.push_back(std::move(process));
    report_paths.push_back(report);
  }
  result.started = processes.size();

  // Every host has initialised (its report holds its init line) or ended.
  const DWORD ready_start = GetTickCount();
  for (;;) {
    size_t settled = 0;
    result.initialised = 0;
    for (size_t i = 0; i < processes.size(); ++i) {
      const bool initialised = ReadFileText(report_paths[i]).find("init=") != std::string::npos;
      if (initialised) ++result.initialised;
      if (initialised || WaitForSingleObject(processes[i].Get(), 0) == WAIT_OBJECT_0) ++settled;
    }
    if (settled == processes.size() || GetTickCount() - ready_start >= kHostsReadyMs) break;
    Sleep(kPollMs);
  }
  result.registered = CountLines(ReadFileText(log_path), "registered process ");

  FILETIME released_time;
  GetSystemTimeAsFileTime(&released_time);
  const uint64_t released = Ticks(released_time);
  SetEvent(go.Get());

  // Each host until it ends, or until it has stood still past its bound.
  const DWORD end_start = GetTickCount();
  uint64_t last_end = 0;
  std::vector<uint64_t> worked(processes.size(), 0);
  std::vector<DWORD> moved_at(processes.size(), end_start);
  std::vector<bool> done(processes.size(), false);
  for (size_t running = processes.size(); running > 0;) {
    const bool storm_over = GetTickCount() - end_start >= kStormEndMs;
    for (size_t i = 0; i < processes.size(); ++i) {
      if (done[i]) continue;
      const HANDLE process = processes[i].Get();
      FILETIME created, exited, kernel, user;
      const bool timed = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
      if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        done[i] = true;
        --running;
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        if (code == kAccessViolation) ++result.crashed;
        if (timed && Ticks(exited) > last_end) last_end = Ticks(exited);
        continue;
      }
      const uint64_t now_worked = timed ? Ticks(kernel) + Ticks(user) : 0;
      if (now_worked != worked[i]) {
        worked[i] = now_worked;
        moved_at[i] = GetTickCount();
      } else if (storm_over || GetTickCount() - moved_at[i] >= kHostStillMs) {
        done[i] = true;
        --running;
        ++result.hung;
        TerminateProcess(process, 1);
      }
    }
    if (running > 0) Sleep(kHostPollMs);
  }

  // The server may finish what it had started; then the folder is still.
  const DWORD settle_start = GetTickCount();
  Folder folder = LookAt(dumps, hosts);
  DWORD still_since = GetTickCount();
  while (GetTickCount() - still_since < kDumpsSettleMs &&
         GetTickCount() - settle_start < kDumpsSettleBoundMs) {
    Sleep(kPollMs * 4);
    Folder now = LookAt(dumps, hosts);
    if (now.whole != folder.whole || now.unfinished != folder.unfinished) {
      still_since = GetTickCount();
    }
    folder = std::move(now);
  }
  result.folder = folder;
  for (size_t dumped : folder.per_host) {
    if (dumped == 0) ++result.lost;
    if (dumped > 1) ++result.twice;
  }

  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  if (server && GetProcessMemoryInfo(server.Get(), &counters, sizeof(counters))) {
    result.server_peak_mib = static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0;
  }
  if (server) {
    TerminateProcess(server.Get(), 0);
    WaitForSingleObject(server.Get(), 5000);
  }

  const std::string server_log = ReadFileText(log_path);
  result.server_dumps =
      CountLines(server_log, " written: ") - CountLines(server_log, " not written: ");
  result.server_not_waiting = CountLines(server_log, " not written: ");
  if (folder.last_dump > released) result.last_dump_ms = (folder.last_dump - released) / 10000.0;
  if (last_end > released) result.last_host_ms = (last_end - released) / 10000.0;
  result.ran = true;
  return result;
}

std::string Figure(double value, const char* format) {
  if (value < 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  constexpr char kUsage[] =
      "usage: storm_runner --work DIR [--bin DIR] [--hosts N,N,...] [--rounds R]\n"
      "                    [--no-server]\n"
      "Crash storms against one crash server (default 10,50,100,200 hosts, one round\n"
      "each); with --no-server every host writes its own dump. See bench/README.md.\n"
      "Exit codes: 0 measured; 2 bad arguments.\n";
  if (argv == nullptr) return 2;
  if (bench::HasArgument(argc, argv, L"--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const wchar_t* work = bench::ArgumentAfter(argc, argv, L"--work");
  const wchar_t* bin = bench::ArgumentAfter(argc, argv, L"--bin");
  const wchar_t* hosts_text = bench::ArgumentAfter(argc, argv, L"--hosts");
  const wchar_t* rounds_text = bench::ArgumentAfter(argc, argv, L"--rounds");
  const std::vector<size_t> counts = ParseCounts(hosts_text ? hosts_text : L"10,50,100,200");
  const int rounds = rounds_text ? _wtoi(rounds_text) : 1;
  if (work == nullptr || counts.empty() || rounds < 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  work_dir = work;
  no_server = bench::HasArgument(argc, argv, L"--no-server");
  if (bin != nullptr) {
    bin_dir = bin;
  } else {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    bin_dir = self;
    bin_dir = bin_dir.substr(0, bin_dir.find_last_of(L'\\'));
  }

  std::printf(no_server ? "crash storms: N hosts crash at once, no server (each writes its own)\n"
                        : "crash storms: N hosts crash at once, one crash server\n");
  std::printf("  %5s %5s %5s %6s %6s %5s %5s %5s %4s %5s %5s %9s %9s %8s\n", "hosts", "init",
              "reg", "server", "own", "lost", "twice", "cut", "tmp", "hung", "late", "last dump",
              "last end", "srv peak");
  std::printf("  %5s %5s %5s %6s %6s %5s %5s %5s %4s %5s %5s %9s %9s %8s\n", "", "", "", "dumps",
              "dumps", "", "", "", "", "", "", "ms", "ms", "MiB");
  std::string lost_200 = "n/a";
  for (size_t hosts : counts) {
    for (int round = 0; round < rounds; ++round) {
      const StormResult r = RunStorm(hosts, round);
      if (!r.ran) {
        std::printf("  %5zu  (could not run)\n", hosts);
        continue;
      }
      const size_t whole = r.folder.whole;
      const size_t own = whole > r.server_dumps ? whole - r.server_dumps : 0;
      std::printf("  %5zu %5zu %5zu %6zu %6zu %5zu %5zu %5zu %4zu %5zu %5zu %9s %9s %8s\n", hosts,
                  r.initialised, r.registered, r.server_dumps, own, r.lost, r.twice,
                  r.folder.not_whole, r.folder.unfinished, r.hung, r.server_not_waiting,
                  Figure(r.last_dump_ms, "%.0f").c_str(), Figure(r.last_host_ms, "%.0f").c_str(),
                  Figure(r.server_peak_mib, "%.1f").c_str());
      std::fflush(stdout);
      if (hosts == 200 && round == 0) lost_200 = std::to_string(r.lost);
    }
  }
  std::printf("  (init: hosts initialised; reg: registered with the server; own: written by\n"
              "  the hosts themselves; lost: hosts without a whole dump; twice: hosts dumped\n"
              "  by the server and by themselves; cut: not whole under a .dmp name; hung:\n"
              "  hosts still running past their bound, killed; late: hosts the server did\n"
              "  not dump because their wait would run out or had run out)\n");
  std::printf("storm_200_lost=%s\n", lost_200.c_str());
  return 0;
}
