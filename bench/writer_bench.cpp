// writer_bench --work DIR [--bin DIR] [--hosts N,...] [--writers K,...]
//              [--rounds R]: how fast K writer processes, each with its own
// copy of the system's writer, dump N hosts between them. The hosts
// (crash_host.exe with the module, as a storm starts them) initialise and
// are then suspended, every thread, as a crash storm leaves them waiting
// for a server; each writer process takes the next host from a shared
// board and writes its dump as the crash server does (the module's
// DumpJob with the crash's context and code window, an unfinished file,
// the whole-dump check and the rename). Printed per N and K: whole dumps,
// the time from the writers' start to the last dump, dumps per second, the
// speed-up over one writer, the median dump and the writers' summed peak
// working set. The writers are started and have loaded dbghelp before the
// clock starts, as a pool started in advance would have.
//
// writer_bench --writer BOARD GO (internal): one writer process.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_record.h"
#include "dump/dump_writer.h"
#include "win/win.h"

namespace {

using bench::ParseCounts;
using bench::Quote;
using bench::StartProcess;
using crash::UniqueHandle;

// Sizes the per-host arrays in Board. main refuses larger counts before anything is started, so a
// claimed host index always fits.
constexpr size_t kMaxHosts = 256;
constexpr size_t kMaxWriters = 32;
// Passing this limit is not fatal: RunBench stops polling and still tries to suspend whatever is
// running.
constexpr DWORD kHostsReadyMs = 25000;
constexpr DWORD kWritersReadyMs = 30000;
constexpr DWORD kWritersEndMs = 600000;
constexpr DWORD kPollMs = 50;
constexpr DWORD kAccessViolation = 0xC0000005;
// Host i gets --pid 1000 + i, so host 0 gets 1000. This is only an argument for the host; the
// Windows process id is kept in Host::pid.
constexpr size_t kFirstPid = 1000;

// What the runner and its writer processes share, in one named section.
struct Board {
  // The next host to hand out. Writers claim from it with an interlocked increment, so no two of
  // them dump the same host in one run.
  volatile LONG next;
  LONG host_count;
  // Counts the writers that have bound dbghelp and are about to wait for the go event; DumpWith
  // starts the clock only when all have arrived.
  volatile LONG ready;
  DWORD host_pid[kMaxHosts];
  DWORD host_thread[kMaxHosts];
  CONTEXT host_context[kMaxHosts];
  wchar_t dump_dir[MAX_PATH];
  // Per host: when its dump was named (0: it was not) and how long it took.
  LONGLONG named_at[kMaxHosts];
  // Written for unnamed dumps too, so it means something to the runner only where named_at is not
  // 0.
  LONGLONG dump_ticks[kMaxHosts];
  // Per writer: its peak working set, in bytes.
  SIZE_T writer_peak[kMaxWriters];
};

// The runner creates the section, backed by the paging file; a writer opens it by name. The
// section handle goes back through `section`, and null means that either step failed. Both sides
// are the same executable, so the layout of Board agrees.
Board* MapBoard(const wchar_t* name, bool create, UniqueHandle& section) {
  section.Reset(create ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            sizeof(Board), name)
                       : OpenFileMappingW(FILE_MAP_WRITE, FALSE, name));
  if (!section) return nullptr;
  return static_cast<Board*>(MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, sizeof(Board)));
}

// ---- one writer process ------------------------------------------------------

int RunWriter(const wchar_t* board_name, const wchar_t* go_name, int index) {
  // Exit codes: 2 for a missing board or event or a bad index, 3 without MiniDumpWriteDump, 4 when
  // the go event never came, 0 once the board is used up.
  UniqueHandle section;
  Board* board = MapBoard(board_name, false, section);
  UniqueHandle go(OpenEventW(SYNCHRONIZE, FALSE, go_name));
  if (board == nullptr || !go || index < 0 || index >= static_cast<int>(kMaxWriters)) return 2;
  // Its own copy of the system's writer, bound as the crash server binds it.
  crash::UniqueLibrary dbghelp(LoadLibraryW(L"dbghelp.dll"));
  const auto write_dump = dbghelp.Bind<crash::MiniDumpWriteDumpFn>("MiniDumpWriteDump");
  const crash::SymbolOptionCalls options = crash::BindSymbolOptionCalls(dbghelp.Get());
  if (write_dump == nullptr) return 3;
  // Must come after the library is loaded and bound, or the cost of loading would fall inside the
  // measured time.
  InterlockedIncrement(&board->ready);
  // Waits twice as long as the runner waits for readiness (60 s against 30 s), so an early writer
  // does not give up while the runner still waits for a late one.
  if (WaitForSingleObject(go.Get(), kWritersReadyMs * 2) != WAIT_OBJECT_0) return 4;

  for (;;) {
    // The increment returns the new value, so minus one is the claimed index. With 3 hosts the
    // claims run 0, 1, 2, and each later claim, from 3 on, ends its writer's loop.
    const LONG host = InterlockedIncrement(&board->next) - 1;
    if (host >= board->host_count) break;
    const LONGLONG start = bench::Now();
    UniqueHandle process(OpenProcess(
        PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE | SYNCHRONIZE, FALSE,
        board->host_pid[host]));
    // The claim is not handed back: this host's named_at stays 0 and the runner leaves it out of
    // the whole dumps.
    if (!process) continue;
    CONTEXT context = board->host_context[host];
    // The host was suspended, not crashed, so the record is made up here: an access violation at
    // the instruction where the kept thread stood. Reading Eip ties this code to 32-bit x86.
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = kAccessViolation;
    record.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(context.Eip));
    EXCEPTION_POINTERS pointers = {&record, &context};
    // FALSE says that the exception pointers are addresses in this writer, not in the host; record
    // and context are therefore locals that must outlive WriteDump.
    MINIDUMP_EXCEPTION_INFORMATION exception = {board->host_thread[host], &pointers, FALSE};
    crash::MemoryRegion window = {};
    const bool has_window = crash::QueryCodeWindow(process.Get(), context.Eip, window);

    wchar_t path[crash::kPathUnits];
    // _TRUNCATE cuts a path that is too long instead of calling the invalid parameter handler,
    // which would end the writer.
    _snwprintf_s(path, crash::kPathUnits, _TRUNCATE, L"%ls\\host_%ld.dmp", board->dump_dir,
                 host);
    wchar_t unfinished[crash::kPathUnits];
    UniqueHandle file(crash::CreateUnfinishedDumpFile(path, unfinished));
    if (!file) continue;
    crash::DumpJob job;
    job.write_dump = write_dump;
    job.process = process.Get();
    job.process_id = board->host_pid[host];
    job.file = file.Get();
    job.exception = &exception;
    job.handler_info = {crash::kRequesterThreadValid, 0, board->host_thread[host]};
    job.regions = has_window ? &window : nullptr;
    job.region_count = has_window ? 1 : 0;
    bool written;
    {
      // The inner scope ends the deferred symbol loading right after the dump, before the file is
      // finished.
      crash::ScopedDeferredSymbolLoads deferred(options);
      written = crash::WriteDump(job);
    }
    const DWORD error = GetLastError();
    const crash::FinishedDump finished =
        crash::FinishDumpFile(written, error, file, unfinished, path);
    const LONGLONG end = bench::Now();
    board->dump_ticks[host] = end - start;
    // Only a dump that reached its final name gets a time stamp; 0 keeps its meaning of not named.
    if (finished.end == crash::DumpEnd::kNamed) board->named_at[host] = end;
  }
  // Read once at the end, because the peak covers the whole life of the process, including the
  // loading of dbghelp. A writer that is terminated earlier leaves 0 here.
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    board->writer_peak[index] = counters.PeakWorkingSetSize;
  }
  return 0;
}

// ---- the runner --------------------------------------------------------------

std::wstring bin_dir;
std::wstring work_dir;
// The runner starts this same executable again for its writers. main sets these strings only on
// the runner's path; a writer process returns before that and must not rely on them.
std::wstring self_path;

// Looks only at the first 4095 bytes. A file that cannot be opened or read yet counts as not
// having the text, so a caller can simply poll again. Write sharing lets it read while the host
// still has the report open for writing.
bool FileHas(const std::wstring& path, const char* needle) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  char buffer[4096];
  DWORD read = 0;
  if (!ReadFile(file.Get(), buffer, sizeof(buffer) - 1, &read, nullptr)) return false;
  // ReadFile adds no terminator and strstr needs one; the read is one byte short of the buffer to
  // leave room for it.
  buffer[read] = '\0';
  return std::strstr(buffer, needle) != nullptr;
}

// Closing the handle does not end the process, so RunBench has to terminate each host itself.
struct Host {
  UniqueHandle process;
  DWORD pid = 0;
  DWORD thread = 0;
  CONTEXT context = {};
};

// Suspends every thread of `host`, keeping the first one's id and context
// as the crash's: the host stands still as a storm leaves it.
bool SuspendHost(Host& host) {
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // in the loop.
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot || snapshot.Get() == INVALID_HANDLE_VALUE) {
    // Failure is reported as INVALID_HANDLE_VALUE, not null, so the value is given up here rather
    // than left for the destructor to close.
    snapshot.Release();
    return false;
  }
  THREADENTRY32 entry = {};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  bool any = false;
  for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
       more = Thread32Next(snapshot.Get(), &entry)) {
    if (entry.th32OwnerProcessID != host.pid) continue;
    UniqueHandle thread(
        OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, entry.th32ThreadID));
    // SuspendThread returns the previous suspend count, and -1 for failure. A thread that has
    // ended since the snapshot is just skipped.
    if (!thread || SuspendThread(thread.Get()) == static_cast<DWORD>(-1)) continue;
    if (!any) {
      host.context.ContextFlags = CONTEXT_FULL;
      // The context is read after the suspension, since that of a running thread is not reliable.
      // If the read fails, the thread stays suspended and the next one is tried for the context.
      if (!GetThreadContext(thread.Get(), &host.context)) continue;
      host.thread = entry.th32ThreadID;
      any = true;
    }
  }
  return any;
}

// `ran` tells a run that could not be set up from one that ran and named no dump, which has `ran`
// true and `whole` 0.
struct Outcome {
  bool ran = false;
  size_t whole = 0;
  double last_ms = 0;
  double median_ms = 0;
  double peak_mib = 0;
};

double Frequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(frequency.QuadPart);
}

// One measured run: fill the board, start the writers, wait until all are ready, set the event,
// wait for their end, then sum up the board. The hosts are only read, so the same suspended ones
// serve every run. `tag` must differ between runs, as it names the section and the event.
Outcome DumpWith(std::vector<Host>& hosts, size_t writers, const std::wstring& dir,
                 const std::wstring& tag) {
  Outcome outcome;
  const std::wstring board_name = L"crash_writer_bench_board_" + tag;
  const std::wstring go_name = L"crash_writer_bench_go_" + tag;
  UniqueHandle section;
  Board* board = MapBoard(board_name.c_str(), true, section);
  // Manual reset, so that one SetEvent releases all the writers; an auto-reset event would let a
  // single one through.
  UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, go_name.c_str()));
  if (board == nullptr || !go) return outcome;
  // Has to happen before the first writer starts: it sets the claim counter and the ready count to
  // 0 and marks each dump as not named.
  ZeroMemory(board, sizeof(Board));
  board->host_count = static_cast<LONG>(hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    board->host_pid[i] = hosts[i].pid;
    board->host_thread[i] = hosts[i].thread;
    board->host_context[i] = hosts[i].context;
  }
  CreateDirectoryW(dir.c_str(), nullptr);
  // wcsncpy does not terminate a string it cuts; the last unit is still zero from ZeroMemory.
  wcsncpy(board->dump_dir, dir.c_str(), MAX_PATH - 1);

  std::vector<UniqueHandle> children;
  for (size_t k = 0; k < writers; ++k) {
    UniqueHandle child;
    // Gives the child exactly the five arguments main checks for. The names hold only letters,
    // digits and underscores, so they need no quotes.
    if (!StartProcess(Quote(self_path) + L" --writer " + board_name + L" " + go_name + L" " +
                          std::to_wstring(k),
                      nullptr, child)) {
      std::fprintf(stderr, "writer_bench: cannot start a writer (error %lu)\n", GetLastError());
      break;
    }
    children.push_back(std::move(child));
  }
  const DWORD ready_start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps to 0.
  while (board->ready < static_cast<LONG>(children.size()) &&
         GetTickCount() - ready_start < kWritersReadyMs) {
    Sleep(5);
  }
  // A run with fewer writers than asked for would be reported under the wrong K, so it is dropped.
  // The event is set all the same, so that writers already waiting go on and end instead of
  // sitting out their timeout.
  if (children.size() != writers || board->ready != static_cast<LONG>(writers)) {
    SetEvent(go.Get());
    for (UniqueHandle& child : children) WaitForSingleObject(child.Get(), kWritersEndMs);
    return outcome;
  }
  // Taken before the event is set, so the time the writers need to wake counts too.
  const LONGLONG start = bench::Now();
  SetEvent(go.Get());
  for (UniqueHandle& child : children) {
    if (WaitForSingleObject(child.Get(), kWritersEndMs) != WAIT_OBJECT_0) {
      // The limit applies to each wait in turn, not to the run as a whole. Dumps the writer had
      // already named still count.
      TerminateProcess(child.Get(), 1);
    }
  }
  const double frequency = Frequency();
  LONGLONG last = start;
  std::vector<double> each;
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (board->named_at[i] == 0) continue;
    ++outcome.whole;
    // If no dump was named, `last` stays at `start`, last_ms becomes 0 and RunBench prints a rate
    // of 0 instead of dividing by it.
    last = std::max(last, board->named_at[i]);
    each.push_back(board->dump_ticks[i] * 1000.0 / frequency);
  }
  std::sort(each.begin(), each.end());
  // For an even count this is the upper of the two middle values: of 4 dumps, the third shortest.
  if (!each.empty()) outcome.median_ms = each[each.size() / 2];
  outcome.last_ms = (last - start) * 1000.0 / frequency;
  SIZE_T peak = 0;
  // The peaks need not fall at the same moment and shared pages count once per writer, so the sum
  // is an upper figure, not the memory in use at one time.
  for (size_t k = 0; k < writers; ++k) peak += board->writer_peak[k];
  outcome.peak_mib = static_cast<double>(peak) / 1048576.0;
  outcome.ran = true;
  return outcome;
}

std::string LoadAverage() {
  // Under Wine, Z: is by default the Unix root, so this reads the Linux load figures. Where the
  // path does not exist the result is "n/a".
  UniqueHandle file(CreateFileW(L"Z:\\proc\\loadavg", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  char text[64] = {};
  DWORD read = 0;
  if (!file || !ReadFile(file.Get(), text, sizeof(text) - 1, &read, nullptr)) return "n/a";
  std::string load(text, read);
  // The first three figures: the 1, 5 and 15 minute averages.
  size_t end = 0;
  // Each turn finds the next space after the last one. For "0.52 0.48 0.40 1/234 5678" they are at
  // 4, 9 and 14, and the first 14 characters are returned. With fewer than three spaces the whole
  // text is.
  for (int field = 0; field < 3 && end != std::string::npos; ++field) {
    end = load.find(' ', end + (field > 0 ? 1 : 0));
  }
  return end == std::string::npos ? load : load.substr(0, end);
}

// For each host count the hosts are started and suspended once, then dumped by each K in each
// round, and ended before the next count begins.
int RunBench(const std::vector<size_t>& host_counts, const std::vector<size_t>& writer_counts,
             int rounds) {
  SYSTEM_INFO system = {};
  GetSystemInfo(&system);
  std::printf("writer processes: N suspended hosts dumped by K writer processes, each with "
              "its own dbghelp\n");
  std::printf("  %lu processors, load average %s at the start\n", system.dwNumberOfProcessors,
              LoadAverage().c_str());
  std::printf("  %5s %3s %5s %6s %8s %8s %7s %9s %8s\n", "hosts", "K", "round", "whole",
              "last ms", "dumps/s", "vs K=1", "median ms", "peak MiB");
  UniqueHandle quiet(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  for (size_t count : host_counts) {
    // The process id keeps two benches running at once apart, the count keeps this bench's own
    // passes apart; DumpWith's names add K and the round.
    const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(count);
    const std::wstring dir = work_dir + L"\\writers_" + std::to_wstring(count);
    const std::wstring reports = dir + L"\\reports";
    // CreateDirectoryW makes one level only, so the parent comes first. An existing folder does no
    // harm, as the result is not looked at.
    CreateDirectoryW(dir.c_str(), nullptr);
    CreateDirectoryW(reports.c_str(), nullptr);
    // Never set: the hosts wait for it until they are suspended.
    const std::wstring never_name = L"crash_writer_bench_never_" + tag;
    UniqueHandle never(CreateEventW(nullptr, TRUE, FALSE, never_name.c_str()));
    std::vector<Host> hosts(count);
    std::vector<std::wstring> report_paths(count);
    size_t started = 0;
    for (size_t i = 0; i < count; ++i) {
      report_paths[i] = reports + L"\\host_" + std::to_wstring(i) + L".txt";
      if (StartProcess(Quote(bin_dir + L"\\crash_host.exe") + L" --crash av-main --pid " +
                           std::to_wstring(kFirstPid + i) + L" --dmpdir " + Quote(dir + L"\\own") +
                           L" --wait-event " + never_name + L" --report " + Quote(report_paths[i]),
                       nullptr, hosts[i].process)) {
        hosts[i].pid = GetProcessId(hosts[i].process.Get());
        ++started;
      }
    }
    // Each host has initialised (its report holds its init line) or ended.
    const DWORD ready_start = GetTickCount();
    std::vector<bool> settled(count, false);
    // `done` is counted afresh in each pass, while `settled` keeps its answers, so a report is not
    // read again once its host has settled.
    for (size_t done = 0; done < count && GetTickCount() - ready_start < kHostsReadyMs;) {
      done = 0;
      for (size_t i = 0; i < count; ++i) {
        if (!settled[i]) {
          // A host that never started or has already ended counts as settled too; otherwise one
          // failure would hold the loop until the time limit.
          settled[i] = !hosts[i].process || FileHas(report_paths[i], "init=") ||
                       WaitForSingleObject(hosts[i].process.Get(), 0) == WAIT_OBJECT_0;
        }
        if (settled[i]) ++done;
      }
      if (done < count) Sleep(kPollMs);
    }
    std::vector<Host> suspended;
    for (Host& host : hosts) {
      // A wait of 0 ms that times out means the process is still running.
      if (host.process && WaitForSingleObject(host.process.Get(), 0) == WAIT_TIMEOUT &&
          SuspendHost(host)) {
        suspended.push_back(std::move(host));
      } else if (host.process) {
        // Also ends a host that could not be suspended, so that it does not go on running beside
        // the measurement.
        TerminateProcess(host.process.Get(), 1);
      }
    }
    // The bench goes on with the hosts it has; the rows below print the suspended number, not the
    // one asked for.
    if (suspended.size() != count) {
      std::printf("  %5zu  (%zu started, %zu suspended)\n", count, started, suspended.size());
    }
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::pair<size_t, Outcome>> row;
      // The order of K turns from round to round, so that a change of the
      // machine's load does not fall on one K alone.
      for (size_t j = 0; j < writer_counts.size(); ++j) {
        // With K of 1,2,4,8, round 0 runs them in that order and round 1 runs 2,4,8,1.
        const size_t writers = writer_counts[(j + round) % writer_counts.size()];
        // The dump names host_0.dmp, host_1.dmp and so on repeat in each run, so each K and round
        // gets its own folder.
        const std::wstring run_dir = dir + L"\\k" + std::to_wstring(writers) + L"_r" +
                                     std::to_wstring(round);
        row.emplace_back(writers, DumpWith(suspended, writers, run_dir,
                                           tag + L"_" + std::to_wstring(writers) + L"_" +
                                               std::to_wstring(round)));
      }
      // Back in ascending order, K=1 comes before the larger counts, which need its rate for their
      // comparison.
      std::sort(row.begin(), row.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      double one_rate = 0;
      for (const auto& [writers, outcome] : row) {
        if (!outcome.ran) {
          std::printf("  %5zu %3zu %5d  (could not run)\n", suspended.size(), writers, round);
          continue;
        }
        // 100 dumps in 4000 ms give 25.0 per second; if one writer made 12.5, the speed-up column
        // shows 2.00.
        const double rate = outcome.last_ms > 0 ? outcome.whole * 1000.0 / outcome.last_ms : 0;
        if (writers == 1) one_rate = rate;
        char versus[16] = "n/a";
        // Without K=1 in the list, or when its run failed or named nothing, the column stays
        // "n/a".
        if (one_rate > 0) std::snprintf(versus, sizeof(versus), "%.2f", rate / one_rate);
        std::printf("  %5zu %3zu %5d %6zu %8.0f %8.1f %7s %9.0f %8.1f\n", suspended.size(),
                    writers, round, outcome.whole, outcome.last_ms, rate, versus,
                    outcome.median_ms, outcome.peak_mib);
      }
      std::fflush(stdout);
    }
    for (Host& host : suspended) {
      // Termination works on suspended processes as well. The wait lets them go before the next,
      // often larger, set of hosts starts.
      TerminateProcess(host.process.Get(), 1);
      WaitForSingleObject(host.process.Get(), 5000);
    }
  }
  std::printf("  load average %s at the end\n", LoadAverage().c_str());
  std::printf("  (whole: dumps under their name, checked whole; last ms: from the writers'\n"
              "  start to the last dump; vs K=1: dumps per second over one writer's in the\n"
              "  same round; peak MiB: the writers' peak working sets, summed)\n");
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  constexpr char kUsage[] =
      "usage: writer_bench --work DIR [--bin DIR] [--hosts N,N,...] [--writers K,K,...]\n"
      "                    [--rounds R]\n"
      "N suspended crash_host.exe hosts (default 50,100,200) dumped by K writer\n"
      "processes at once (default 1,2,4,8), each with its own dbghelp, as the crash\n"
      "server writes a dump; R rounds (default 3). Prints whole dumps, the time to\n"
      "the last dump, dumps per second and the speed-up over one writer. --bin takes\n"
      "crash_host.exe and the DLL from another build. See bench/README.md.\n"
      "Exit codes: 0 measured; 2 bad arguments.\n";
  if (argv == nullptr) return 2;
  if (bench::HasArgument(argc, argv, L"--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Checked before the runner's options: the internal form has exactly this count of arguments,
  // with --writer first.
  if (argc == 5 && wcscmp(argv[1], L"--writer") == 0) {
    return RunWriter(argv[2], argv[3], _wtoi(argv[4]));
  }
  const wchar_t* work = bench::ArgumentAfter(argc, argv, L"--work");
  const wchar_t* bin = bench::ArgumentAfter(argc, argv, L"--bin");
  const wchar_t* hosts_text = bench::ArgumentAfter(argc, argv, L"--hosts");
  const wchar_t* writers_text = bench::ArgumentAfter(argc, argv, L"--writers");
  const wchar_t* rounds_text = bench::ArgumentAfter(argc, argv, L"--rounds");
  const std::vector<size_t> host_counts = ParseCounts(hosts_text ? hosts_text : L"50,100,200");
  const std::vector<size_t> writer_counts = ParseCounts(writers_text ? writers_text : L"1,2,4,8");
  // _wtoi gives 0 for text that is not a number, which the check for rounds below 1 then refuses.
  const int rounds = rounds_text ? _wtoi(rounds_text) : 3;
  bool fits = !host_counts.empty() && !writer_counts.empty();
  // The counts index fixed arrays in the shared board, so a single one that is too large refuses
  // the whole command line.
  for (size_t count : host_counts) fits = fits && count <= kMaxHosts;
  for (size_t count : writer_counts) fits = fits && count <= kMaxWriters;
  if (work == nullptr || !fits || rounds < 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  work_dir = work;
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  self_path = self;
  // Without --bin, crash_host.exe is expected in the folder of this executable: the path up to its
  // last backslash.
  bin_dir = bin != nullptr ? std::wstring(bin) : self_path.substr(0, self_path.find_last_of(L'\\'));
  return RunBench(host_counts, writer_counts, rounds);
}
