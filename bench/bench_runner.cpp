// bench_runner --work DIR [--runs N] [--verbose]: measures crash_module
// against the bare platform, prints tables, and as its last line the ratios.
//
// Every figure is the median of repeated runs, each a fresh bench_host
// process; within a round every kind of host runs once, and the order turns
// from round to round, so that the module and its baseline are measured
// alternately under the same conditions. Times come from
// QueryPerformanceCounter readings that the hosts (and the module's
// redirected imports, see module_hooks.h) write into a shared record; the
// runner starts processes, reads the record and the dump files, and does the
// arithmetic. It never judges a time: it ends with 0 unless it cannot run.
#include <windows.h>
#include <dbghelp.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_record.h"
#include "bench_stats.h"
#include "win/text.h"
#include "win/win.h"

namespace {

using bench::BenchRecord;
using bench::Quote;
using R = bench::BenchRecord;

// Also limits the wait after a TerminateProcess and each run of the dump inspector, not just a
// host's life.
constexpr DWORD kHostTimeoutMs = 120000;
// Running out of this time fails no run: reporter_started stays 0 and Between then gives no value
// for that one step.
constexpr DWORD kReporterWaitMs = 5000;
// The longest StartServer waits for the ready event; a server that exits earlier ends the wait at
// once.
constexpr DWORD kServerReadyMs = 20000;
// The exit code of a process that dies of an unhandled access violation. RunHost demands it of a
// crash run, so a host that ends in another way yields no figures.
constexpr DWORD kAccessViolation = 0xC0000005;
constexpr int kDefaultRuns = 9;
// The 1 must stay first and occur once. main skips it when it fills the scale series and
// afterwards pairs scale[i] with kScaleThreads[i + 1], so scale[0] is the row for 16 threads.
constexpr int kScaleThreads[] = {1, 16, 64, 256};

// A kind of host: bench_host's --kind and the controls it is given, a
// column label and what the label means.
struct HostKind {
  // RunHost compares this text with kModule's to decide whether to pass a reporter, wait for it
  // and require redirected imports.
  const wchar_t* kind;
  // Appended to the command line as it stands, so a value that is not empty has to begin with a
  // space.
  const wchar_t* extra_arguments;
  // The column heading, cut to 12 characters by SeriesHeader. Its pointer also serves as the key
  // by which main finds a control within a series.
  const char* label;
  // May be null, which leaves the kind out of the legend.
  const char* meaning;
};
const HostKind kModule = {L"module", L"", "module", nullptr};
// The baseline defers symbol loads as the module does: without that one
// option Wine's writer reads every module's debug information, and the
// ratio would measure the option, not the module. "plain" keeps the
// default options as a control.
const HostKind kBare = {L"bare", L"", "baseline", nullptr};
// Together with the next kind this splits the gap between module and baseline: first the loaded
// libraries alone, then the user stream and the callback on top.
const HostKind kBareWithLibraries = {
    L"bare", L" --load crash_module.dll --load rpcrt4.dll", "+libraries",
    "the baseline with the module's libraries loaded, unused: crash_module.dll, rpcrt4.dll"};
const HostKind kBareLikeModule = {
    L"bare", L" --load crash_module.dll --load rpcrt4.dll --module-like-call", "+stream,cb",
    "+libraries, and the module's user stream and a callback like its own in the call"};
const HostKind kBarePlain = {
    L"bare-plain", L"", "plain",
    "the baseline without SymSetOptions(SYMOPT_DEFERRED_LOADS): dbghelp's default symbol loads"};
const HostKind kBareOop = {L"bare-oop", L"", "baseline", nullptr};
const HostKind kBareOopWithDll = {L"bare-oop", L" --load crash_module.dll", "+DLL",
                                  "the baseline host with crash_module.dll loaded, unused"};

// Decides what RunHost accepts as success: a crash has to end with kAccessViolation and leave
// exactly one dump, a set-up run has to end with 0.
enum class Action { kCrash, kSetup };

// The runner's own folder; the hosts, the servers, the reporter and the inspector are all started
// from here.
std::wstring bin_dir;
std::wstring work_dir;
// When set, the next run's dump is moved here instead of being removed: the
// dump inspector is timed on it at the end.
std::wstring keep_dump_as;
// Contains the runner's process id, so that two runners at work at the same time do not write into
// one record.
std::wstring record_name;
// One mapping serves all runs. main sets it before the first RunHost, which uses it without a
// check.
BenchRecord* record = nullptr;
// Incremented before use, so the first run is 1 and no run has the 0 of a cleared record. A
// reporter that comes late finds another run's number in the record and leaves it alone.
LONG next_run = 0;
// Counter ticks in a millisecond, set once by main. It has to be set before a measure is taken,
// since Ms divides by it.
double ticks_per_ms = 0;
bool verbose = false;

// The outcome of one run. It holds a copy of the record, because the next run clears the shared
// one.
struct Sample {
  // Set only after the checks at the end of RunHost have passed; the measures ignore a sample
  // without it.
  bool ok = false;
  // Empty as long as nothing went wrong. RunHost also reads it to keep an early reason, such as a
  // timeout, from being replaced by a later check's.
  std::string failure;
  BenchRecord r = {};
  unsigned long long dump_bytes = 0;
  ULONG dump_modules = 0;
};

// With a counter of 10,000,000 ticks a second, ticks_per_ms is 10,000 and a distance of 25,000
// ticks gives 2.5.
double Ms(LONGLONG from, LONGLONG to) { return static_cast<double>(to - from) / ticks_per_ms; }

// The number of modules a dump lists; 0 when it cannot be read.
ULONG CountDumpModules(const std::wstring& path) {
  crash::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 0;
  // Size 0, 0 maps the whole file. Windows refuses to map an empty file this way, so an empty dump
  // ends here with a count of 0.
  crash::UniqueHandle mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return 0;
  void* view = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return 0;
  ULONG modules = 0;
  PMINIDUMP_DIRECTORY directory = nullptr;
  void* stream = nullptr;
  ULONG size = 0;
  // The stream pointer leads into the mapped view and is no copy, so the count has to be read
  // before the view is unmapped.
  if (MiniDumpReadDumpStream(view, ModuleListStream, &directory, &stream, &size) &&
      size >= sizeof(ULONG32)) {
    modules = static_cast<MINIDUMP_MODULE_LIST*>(stream)->NumberOfModules;
  }
  UnmapViewOfFile(view);
  return modules;
}

// Removes the run's dump directory; returns the number of dumps in it and
// notes the size and module count of the last.
int CollectDumps(const std::wstring& dir, Sample& sample) {
  int count = 0;
  WIN32_FIND_DATAW found;
  const crash::UniqueFind search(FindFirstFileW((dir + L"\\*").c_str(), &found));
  if (search) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      // The length test comes first because size() - 4 is unsigned and would wrap round for a
      // shorter name. A file called just ".dmp" does not count as a dump.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dmp") == 0) {
        ++count;
        // The size comes in two 32-bit halves; the high one is widened before the shift, so that
        // high 1 and low 0 give 4294967296 and not 0.
        sample.dump_bytes =
            (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        // Has to come before the move and the delete below, which take the file away from this
        // path.
        sample.dump_modules = CountDumpModules(path);
        // Clearing the name after a successful move makes this happen once: later dumps are
        // deleted as usual. If the move fails, the name stays set and this dump is deleted too.
        if (!keep_dump_as.empty() &&
            MoveFileExW(path.c_str(), keep_dump_as.c_str(), MOVEFILE_REPLACE_EXISTING)) {
          keep_dump_as.clear();
          continue;
        }
      }
      // Files other than dumps go as well, because RemoveDirectoryW removes only an empty
      // directory.
      DeleteFileW(path.c_str());
    } while (FindNextFileW(search.Get(), &found));
  }
  RemoveDirectoryW(dir.c_str());
  return count;
}

// The format must take exactly one unsigned long, as %lu or %lX does. Text beyond 159 characters
// is cut off.
std::string Failure(const char* format, unsigned long value) {
  char text[160];
  _snprintf_s(text, sizeof(text), _TRUNCATE, format, value);
  return text;
}

// One host process: a fresh record and dump directory, a bounded wait, and
// the checks that tell whether its figures mean anything.
Sample RunHost(const HostKind& kind, Action action, int threads, bool expect_server) {
  Sample sample;
  const LONG run = ++next_run;
  // Clearing gives zero its meaning: a reading that is still 0 afterwards was not taken in this
  // run, and the measures leave the sample out on that ground.
  ZeroMemory(record, sizeof(*record));
  // Must follow the clearing and precede the start of the host, since the reporter writes its
  // reading only when this number matches its --run argument.
  record->run_id = run;
  const std::wstring dump_dir = work_dir + L"\\run" + std::to_wstring(run);
  CreateDirectoryW(dump_dir.c_str(), nullptr);

  const bool is_module = wcscmp(kind.kind, kModule.kind) == 0;
  // The record's name goes in without quotes, as it is built without spaces; the paths may contain
  // some and are quoted.
  std::wstring line = Quote(bin_dir + L"\\bench_host.exe") + L" --kind " + kind.kind +
                      L" --action " + (action == Action::kCrash ? L"crash" : L"setup") +
                      L" --record " + record_name + L" --run " + std::to_wstring(run) +
                      L" --dump-dir " + Quote(dump_dir) + L" --threads " +
                      std::to_wstring(threads) + kind.extra_arguments;
  if (is_module) line += L" --reporter " + Quote(bin_dir + L"\\bench_reporter.exe");

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line it is given, so it gets a modifiable copy with
  // its own terminating null.
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    sample.failure = "bench_host could not be started";
    return sample;
  }
  const crash::UniqueHandle host_thread(process.hThread);
  crash::UniqueHandle host(process.hProcess);
  if (WaitForSingleObject(host.Get(), kHostTimeoutMs) != WAIT_OBJECT_0) {
    // TerminateProcess only begins the end. The second wait lets the process go, and with it its
    // hold on files in the dump directory, before CollectDumps empties that directory.
    TerminateProcess(host.Get(), 1);
    WaitForSingleObject(host.Get(), kHostTimeoutMs);
    sample.failure = "the host did not end in time";
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(host.Get(), &exit_code);
  host.Reset();

  // The reporter starts after the end point; waiting for it keeps it out of
  // the next run.
  if (action == Action::kCrash && is_module && exit_code == kAccessViolation) {
    // Polls the shared record. A host that ended with some other code is not waited for, as its
    // reporter may not have been started.
    const ULONGLONG until = GetTickCount64() + kReporterWaitMs;
    while (record->reporter_started == 0 && GetTickCount64() < until) Sleep(1);
  }
  // Done before the failure test, so that the files of a host that timed out are removed as well.
  const int dumps = CollectDumps(dump_dir, sample);
  // Copied after the wait for the reporter; an earlier copy would lack reporter_started.
  sample.r = *record;
  if (!sample.failure.empty()) return sample;

  // The first check that fails supplies the reason, so the order goes from the coarse to the fine:
  // the exit code, the number of dumps, the mode of the dump, the redirected imports.
  if (action == Action::kSetup && exit_code != 0) {
    sample.failure = Failure("set-up failed (exit code 0x%lX)", exit_code);
  } else if (action == Action::kCrash && exit_code != kAccessViolation) {
    sample.failure = Failure("the host ended with 0x%lX, not the crash's code", exit_code);
  } else if (action == Action::kCrash && dumps != 1) {
    // With no dump or with several, the readings in the record could not be matched to one dump,
    // nor could its size.
    sample.failure = Failure("%lu dumps instead of one", static_cast<unsigned long>(dumps));
  } else if ((sample.r.out_of_process != 0) != expect_server) {
    sample.failure = expect_server ? "the module did not register with the crash server"
                                   : "the module was served by a crash server";
  } else if (is_module && sample.r.patched_imports == 0) {
    // Without redirected imports the allocation counts and the times inside calls would stay 0 and
    // look like real results.
    sample.failure = "no import of the module could be redirected";
  } else {
    sample.ok = true;
  }
  return sample;
}

// ---- what a sample measures -------------------------------------------------

using Measure = std::function<std::optional<double>(const Sample&)>;

// Crash to dump: from the fault to the dump closed and, for the module in
// its in-process mode, the reporter created; out-of-process, to the host
// seeing its dump done.
std::optional<double> CrashToDump(const Sample& s) {
  const R& r = s.r;
  // A zero reporter_created means that no reporter was recorded, as with a host that is given
  // none; the span then ends at the closing of the dump.
  const LONGLONG end = r.out_of_process
                           ? r.done_seen
                           : (r.reporter_created != 0 ? r.reporter_created : r.dump_closed);
  // The check on `end` covers whichever reading was chosen above.
  if (!s.ok || r.fault == 0 || end == 0) return std::nullopt;
  return Ms(r.fault, end);
}

// Makes a measure from two fields of the record. The member pointers are captured by value, so the
// measure can be kept after this call has returned. A missing reading at either end gives no value
// instead of a huge or negative time.
Measure Between(LONGLONG R::*from, LONGLONG R::*to) {
  return [from, to](const Sample& s) -> std::optional<double> {
    if (!s.ok || s.r.*from == 0 || s.r.*to == 0) return std::nullopt;
    return Ms(s.r.*from, s.r.*to);
  };
}

// Adds two separate spans and leaves out what the host does between them: set-up from tick 100 to
// 400 and teardown from 900 to 1000 count as 400 ticks, not 900.
std::optional<double> SetUpAndTearDown(const Sample& s) {
  if (!s.ok || s.r.teardown_end == 0) return std::nullopt;
  return Ms(s.r.setup_begin, s.r.setup_end) + Ms(s.r.teardown_begin, s.r.teardown_end);
}

std::optional<double> DumpKiB(const Sample& s) {
  if (!s.ok) return std::nullopt;
  return static_cast<double>(s.dump_bytes) / 1024.0;
}

std::optional<double> DumpModules(const Sample& s) {
  if (!s.ok || s.dump_modules == 0) return std::nullopt;
  return s.dump_modules;
}

// Samples without a value are dropped, not counted as 0, so the result can be shorter than the
// input or empty.
std::vector<double> Collect(const std::vector<Sample>& samples, const Measure& measure) {
  std::vector<double> values;
  for (const Sample& s : samples) {
    if (std::optional<double> v = measure(s)) values.push_back(*v);
  }
  return values;
}

// Since failed runs and missing readings drop out, two medians from the same series can rest on
// different numbers of runs.
std::optional<double> MedianOf(const std::vector<Sample>& samples, const Measure& measure) {
  return bench::Median(Collect(samples, measure));
}

// ---- series -----------------------------------------------------------------

// The samples of each kind, in the order the kinds were given: the module
// first, then its baseline, then the controls.
struct Series {
  // Runs parallel to `samples`: samples[k] holds the runs of kinds[k], and the printed columns
  // follow this order.
  std::vector<HostKind> kinds;
  std::vector<std::vector<Sample>> samples;
  // This and baseline() index without a check, so a series needs two sample lists before it is
  // read, even if both are empty.
  const std::vector<Sample>& module() const { return samples[0]; }
  const std::vector<Sample>& baseline() const { return samples[1]; }
};

// The first two kinds must be the module and its baseline, because the ratios are taken from those
// positions. `server` says whether the hosts are expected to be served out of process.
Series RunAlternately(int runs, Action action, int threads, std::vector<HostKind> kinds,
                      bool server) {
  Series series;
  series.kinds = std::move(kinds);
  series.samples.resize(series.kinds.size());
  const size_t n = series.kinds.size();
  for (int round = 0; round < runs; ++round) {
    for (size_t k = 0; k < n; ++k) {
      // Shifts the starting kind by one each round. With three kinds, round 0 runs 0, 1, 2, round
      // 1 runs 1, 2, 0 and round 2 runs 2, 0, 1, so no kind always follows the same pause or
      // warm-up.
      const size_t which = (static_cast<size_t>(round) + k) % n;
      series.samples[which].push_back(RunHost(series.kinds[which], action, threads, server));
    }
  }
  return series;
}

// ---- printing ---------------------------------------------------------------

std::string Format(std::optional<double> value) {
  // A missing value stays visible in the tables and in the final line instead of turning into a
  // number.
  if (!value) return "n/a";
  char text[32];
  _snprintf_s(text, sizeof(text), _TRUNCATE, "%.2f", *value);
  return text;
}

std::optional<double> Ratio(std::optional<double> module, std::optional<double> baseline) {
  if (!module || !baseline || *baseline <= 0) return std::nullopt;
  return *module / *baseline;
}

// Prints one note for each kind that had failures and nothing for the others. Only the last reason
// is kept, so different earlier ones do not show.
void ReportFailures(const char* what, const Series& series) {
  for (size_t k = 0; k < series.kinds.size(); ++k) {
    int failed = 0;
    std::string reason;
    for (const Sample& s : series.samples[k]) {
      if (s.ok) continue;
      ++failed;
      reason = s.failure;
    }
    if (failed > 0) {
      std::printf("  note: %s, %s: %d of %zu runs failed (last: %s)\n", what,
                  series.kinds[k].label, failed, series.samples[k].size(), reason.c_str());
    }
  }
}

void PrintValues(const char* what, const Series& series, const Measure& measure) {
  if (!verbose) return;
  for (size_t k = 0; k < series.kinds.size(); ++k) {
    std::vector<double> values = Collect(series.samples[k], measure);
    // Sorting makes the median and outliers easy to see, but the values no longer stand in the
    // order of the runs.
    std::sort(values.begin(), values.end());
    std::printf("    %s, %s:", what, series.kinds[k].label);
    for (double v : values) std::printf(" %.2f", v);
    std::printf("\n");
  }
}

// One row of a series' medians, one column per kind.
void SeriesRow(const char* label, const Series& series, const Measure& measure) {
  // The widths of 40 and 12 have to match those in SeriesHeader, or the columns no longer stand
  // under their labels.
  std::printf("  %-40s", label);
  for (const std::vector<Sample>& samples : series.samples) {
    std::printf(" %12s", Format(MedianOf(samples, measure)).c_str());
  }
  std::printf("\n");
}

void SeriesHeader(const char* title, const Series& series) {
  std::printf("\n  %-40s", title);
  for (const HostKind& kind : series.kinds) std::printf(" %12.12s", kind.label);
  std::printf("\n");
}

void SeriesLegend(const Series& series) {
  for (const HostKind& kind : series.kinds) {
    if (kind.meaning != nullptr) std::printf("  %s: %s\n", kind.label, kind.meaning);
  }
}

// The larger of the two sides' spreads.
std::optional<double> Spread(const std::vector<Sample>& module,
                             const std::vector<Sample>& baseline, const Measure& measure) {
  const auto a = bench::SpreadPercent(Collect(module, measure));
  const auto b = bench::SpreadPercent(Collect(baseline, measure));
  // If one side has no spread, the other's is used alone; if neither has one, the result is empty
  // and prints as n/a. With 4 and 7 percent the row shows 7.
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// Uses just the first two kinds of the series. The ratio is that of the two medians, not a median
// of ratios from single rounds.
void HeadlineRow(const char* label, const Series& series, const Measure& measure) {
  const auto module = MedianOf(series.module(), measure);
  const auto baseline = MedianOf(series.baseline(), measure);
  const auto spread = Spread(series.module(), series.baseline(), measure);
  std::printf("  %-40s %12s %12s %8s %8s\n", label, Format(module).c_str(),
              Format(baseline).c_str(), Format(Ratio(module, baseline)).c_str(),
              spread ? (Format(spread) + "%").c_str() : "n/a");
}

// ---- servers ----------------------------------------------------------------

// A server this runner started; ended when the runner is done with it.
struct Server {
  // Empty until StartServer has created the process; the destructor then has nothing to end.
  crash::UniqueHandle process;
  Server() = default;
  // A copy would have a destructor of its own that ends the same process, so copying is ruled out.
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // The server gets no request to shut down. The wait makes sure, within its limit, that the
  // process is gone before the runner goes on.
  ~Server() {
    if (!process) return;
    TerminateProcess(process.Get(), 0);
    WaitForSingleObject(process.Get(), kHostTimeoutMs);
  }
};

// Starts `program --ready-event NAME` and waits for the event; its output
// goes to `log`.
bool StartServer(const std::wstring& program, const std::wstring& log, Server& server) {
  if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  const std::wstring ready_name =
      L"Local\\crash_bench_ready_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
      std::to_wstring(GetTickCount64());
  // Created before the server starts, so that the name exists when the server looks for it. It is
  // a manual-reset event that begins unsignalled, so a signal given before the wait below is not
  // lost.
  crash::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
  if (!ready) return false;
  // The log handle must be inheritable, and CreateProcessW below is called with inheritance on;
  // the server could not use it as its output otherwise.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  crash::UniqueFile log_file(CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                           &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                           nullptr));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = log_file.Get();
  startup.hStdError = log_file.Get();
  std::wstring line = Quote(program) + L" --ready-event " + ready_name;
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // The server has its own inherited handle by now, so the runner gives up its copy, whether or
  // not the start worked.
  log_file.Reset();
  if (!started) return false;
  const crash::UniqueHandle server_thread(process.hThread);
  // Handed over before the wait: a server that does not become ready in time is then still ended
  // by the destructor of `server`.
  server.process.Reset(process.hProcess);
  // The process is waited for too, so a server that exits early is noticed at once and not after
  // 20 seconds. Index 0 is the event; the process's end gives WAIT_OBJECT_0 + 1 and a timeout
  // another value, and both count as failure.
  const HANDLE waits[] = {ready.Get(), server.process.Get()};
  return WaitForMultipleObjects(2, waits, FALSE, kServerReadyMs) == WAIT_OBJECT_0;
}

// ---- allocation counts ------------------------------------------------------

using Count = std::function<LONG(const R&)>;

// The most any successful run counted; -1 without one.
LONG MostOf(const std::vector<const std::vector<Sample>*>& groups, const Count& count) {
  // Starting at -1 keeps "no successful run" apart from a true count of 0, which is the
  // interesting result here; CountText prints the first as n/a and the second as 0.
  LONG most = -1;
  for (const std::vector<Sample>* samples : groups) {
    for (const Sample& s : *samples) {
      if (s.ok) most = std::max(most, count(s.r));
    }
  }
  return most;
}

std::string CountText(LONG value) { return value < 0 ? "n/a" : std::to_string(value); }

// ---- the dump inspector ---------------------------------------------------

// One run of dump_inspector.exe with `arguments`, its output thrown away:
// the time from its creation to its end, as a developer waits for it.
std::optional<double> TimeInspector(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  // The inspector writes to the null device, so neither a console nor a disk file slows the run
  // that is timed.
  crash::UniqueFile sink(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inheritable,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = sink.Get();
  startup.hStdError = sink.Get();
  std::wstring line = Quote(bin_dir + L"\\dump_inspector.exe") + L" " + arguments;
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  PROCESS_INFORMATION process = {};
  LARGE_INTEGER start, end;
  // Read before CreateProcessW, so the cost of creating the process is part of the time.
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return std::nullopt;
  }
  const crash::UniqueHandle thread(process.hThread);
  const crash::UniqueHandle inspector(process.hProcess);
  if (WaitForSingleObject(inspector.Get(), kHostTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(inspector.Get(), 1);
    return std::nullopt;
  }
  QueryPerformanceCounter(&end);
  // Starts as a failure, so that an exit code that cannot be read counts as one.
  DWORD exit_code = 1;
  GetExitCodeProcess(inspector.Get(), &exit_code);
  // An inspector that gives up early would look fast; dropping its time keeps it from pulling the
  // median down.
  if (exit_code != 0) return std::nullopt;
  return Ms(start.QuadPart, end.QuadPart);
}

// The median of `runs` timed runs, after one that warms the file cache.
std::optional<double> InspectorMedian(int runs, const std::wstring& arguments) {
  // The result is ignored on purpose; a failure here leaves the timed runs below to show it.
  TimeInspector(arguments);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (std::optional<double> time = TimeInspector(arguments)) times.push_back(*time);
  }
  if (verbose) {
    std::printf("    inspector %ls:", arguments.c_str());
    for (double t : times) std::printf(" %.2f", t);
    std::printf("\n");
  }
  return bench::Median(times);
}

// Takes the bare path and quotes it itself. The file is missing when the run that should have kept
// its dump made none, or when no server came up, and the row then shows n/a.
void InspectorRow(const char* label, int runs, const std::wstring& dump) {
  if (GetFileAttributesW(dump.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::printf("  %-40s %12s %12s\n", label, "n/a", "n/a");
    return;
  }
  std::printf("  %-40s %12s %12s\n", label, Format(InspectorMedian(runs, Quote(dump))).c_str(),
              Format(InspectorMedian(runs, L"--json --all-threads " + Quote(dump))).c_str());
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t* work = bench::ArgumentAfter(argc, argv, L"--work");
  const wchar_t* runs_text = bench::ArgumentAfter(argc, argv, L"--runs");
  verbose = bench::HasArgument(argc, argv, L"--verbose");
  constexpr char kUsage[] = "usage: bench_runner --work DIR [--runs N] [--verbose]\n";
  // Tested before --work is demanded, so that --help works alone and ends with 0, while a missing
  // --work prints the usage to stderr and ends with 2.
  if (bench::HasArgument(argc, argv, L"--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (work == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // _wtoi gives 0 for text that is no number, so "--runs abc" and "--runs 0" both mean one run.
  const int runs = runs_text != nullptr ? std::max(1, _wtoi(runs_text)) : kDefaultRuns;
  // Half the runs, rounded up: 9 gives 5 and 1 gives 1.
  const int scale_runs = std::max(1, (runs + 1) / 2);
  const int setup_runs = runs + 2;
  // Out-of-process dumps are short and vary more: twice the runs.
  const int oop_runs = 2 * runs;

  bin_dir = crash::ExecutableFolder();
  work_dir = work;
  CreateDirectoryW(work_dir.c_str(), nullptr);
  record_name = L"Local\\crash_bench_record_" + std::to_wstring(GetCurrentProcessId());
  crash::UniqueHandle section;
  record = bench::MapRecord(record_name.c_str(), true, section);
  if (record == nullptr) {
    std::fputs("bench_runner: cannot create the shared record\n", stderr);
    return 1;
  }
  // The frequency is fixed while the system runs, so one reading before the first measure is
  // enough.
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  ticks_per_ms = static_cast<double>(frequency.QuadPart) / 1000.0;

  std::printf("crash_module against the bare platform. Medians of %d runs (set-up %d,\n"
              "out-of-process %d, scale %d), each a fresh process, the kinds taken in turn;\n"
              "times in ms.\n",
              runs, setup_runs, oop_runs, scale_runs);
  // The runs below take long, and output sent to a pipe or a file is buffered; without the flush
  // the heading would show up only much later.
  std::fflush(stdout);

  // ---- in-process: no server runs ----
  const std::wstring in_process_dump = work_dir + L"\\inspected-in-process.dmp";
  const std::wstring out_of_process_dump = work_dir + L"\\inspected-out-of-process.dmp";
  // Dumps left from an earlier use of the same directory would otherwise be timed as this run's if
  // no new one is made.
  DeleteFileW(in_process_dump.c_str());
  DeleteFileW(out_of_process_dump.c_str());
  for (const HostKind& kind : {kModule, kBare, kBarePlain}) {
    // Warms the caches; not a figure. The module's dump is kept for the
    // inspector.
    if (wcscmp(kind.kind, kModule.kind) == 0) keep_dump_as = in_process_dump;
    RunHost(kind, Action::kCrash, 1, false);
    // Cleared even when no dump was moved; otherwise a dump from the measured runs would be moved
    // away in its place.
    keep_dump_as.clear();
  }
  // All in-process series must be finished before the servers start: RunHost fails a run whose
  // out_of_process flag differs from what is expected.
  const Series crash = RunAlternately(
      runs, Action::kCrash, 1, {kModule, kBare, kBareWithLibraries, kBareLikeModule, kBarePlain},
      false);
  const Series setup = RunAlternately(setup_runs, Action::kSetup, 1, {kModule, kBare}, false);
  std::vector<Series> scale;
  for (int threads : kScaleThreads) {
    if (threads == 1) continue;  // the crash series above is the one-thread row
    // At more threads only the control closest to the module is run, which gives the last column
    // of the scale table.
    scale.push_back(RunAlternately(scale_runs, Action::kCrash, threads,
                                   {kModule, kBare, kBareLikeModule}, false));
  }

  // ---- out-of-process: the crash server and the bare server ----
  Series oop_setup;
  Series oop_crash;
  // Stays false if either server fails to start. The out-of-process figures then print as n/a, and
  // the other tables are printed all the same.
  bool servers_up = false;
  {
    // The inner block limits the servers' lives: both are ended at its closing brace, before the
    // inspector is timed.
    Server crash_server;
    Server bare_server;
    // The second server is started only once the first is ready. If the second fails, the first is
    // still ended by its destructor.
    servers_up = StartServer(bin_dir + L"\\crash_server.exe", work_dir + L"\\crash_server.log",
                             crash_server) &&
                 StartServer(bin_dir + L"\\bare_server.exe", work_dir + L"\\bare_server.log",
                             bare_server);
    if (servers_up) {
      keep_dump_as = out_of_process_dump;
      // Warms up the out-of-process path as was done in-process, and supplies the module's dump
      // for the inspector.
      RunHost(kModule, Action::kCrash, 1, true);
      keep_dump_as.clear();
      RunHost(kBareOop, Action::kCrash, 1, true);
      oop_setup = RunAlternately(setup_runs, Action::kSetup, 1, {kModule, kBareOop}, true);
      oop_crash = RunAlternately(oop_runs, Action::kCrash, 1, {kModule, kBareOop, kBareOopWithDll},
                                 true);
    }
  }
  // Without servers the series has no sample lists, and module() and baseline() would read past
  // the end of an empty vector. Two empty lists make the rows print n/a instead.
  if (oop_setup.kinds.empty()) oop_setup = Series{{kModule, kBareOop}, {{}, {}}};
  // The number of empty lists has to match the number of kinds, as the printing code goes through
  // both by the same index.
  if (oop_crash.kinds.empty()) {
    oop_crash = Series{{kModule, kBareOop, kBareOopWithDll}, {{}, {}, {}}};
  }

  // ---- the figures ----
  const Measure crash_to_dump = CrashToDump;
  const Measure setup_time = SetUpAndTearDown;
  // These medians feed the ratios in the last line. They use the same series and measures as the
  // headline rows, so the two places agree.
  const auto c_module = MedianOf(crash.module(), crash_to_dump);
  const auto c_bare = MedianOf(crash.baseline(), crash_to_dump);
  const auto s_module = MedianOf(setup.module(), setup_time);
  const auto s_bare = MedianOf(setup.baseline(), setup_time);
  const auto so_module = MedianOf(oop_setup.module(), setup_time);
  const auto so_bare = MedianOf(oop_setup.baseline(), setup_time);
  const auto co_module = MedianOf(oop_crash.module(), crash_to_dump);
  const auto co_bare = MedianOf(oop_crash.baseline(), crash_to_dump);

  std::printf("\n  %-40s %12s %12s %8s %8s\n", "figure", "module", "baseline", "ratio",
              "spread");
  HeadlineRow("crash to dump, in-process", crash, crash_to_dump);
  HeadlineRow("set-up + teardown, no server", setup, setup_time);
  HeadlineRow("set-up + teardown, with a server", oop_setup, setup_time);
  HeadlineRow("crash to dump, out-of-process", oop_crash, crash_to_dump);
  std::printf("  (spread: the larger interquartile range of the two sides, over its median)\n");
  if (!servers_up) std::printf("  note: crash_server.exe or bare_server.exe did not start\n");
  ReportFailures("in-process crash", crash);
  ReportFailures("set-up", setup);
  ReportFailures("set-up with a server", oop_setup);
  ReportFailures("out-of-process crash", oop_crash);
  for (const Series& s : scale) ReportFailures("scale", s);

  // ---- where the in-process crash goes ----
  SeriesHeader("in-process crash, step by step", crash);
  SeriesRow("crash to dump", crash, crash_to_dump);
  // The indented steps are medians taken separately, so they need not add up exactly to the row
  // above them.
  SeriesRow("  fault -> dump call entered", crash, Between(&R::fault, &R::dump_call_enter));
  SeriesRow("  MiniDumpWriteDump", crash, Between(&R::dump_call_enter, &R::dump_call_return));
  SeriesRow("  dump call returned -> file closed", crash,
            Between(&R::dump_call_return, &R::dump_closed));
  SeriesRow("  file closed -> reporter created", crash,
            Between(&R::dump_closed, &R::reporter_created));
  SeriesRow("(after the end) reporter's first reading", crash,
            Between(&R::reporter_created, &R::reporter_started));
  SeriesRow("modules in the dump", crash, DumpModules);
  SeriesRow("dump KiB", crash, DumpKiB);
  SeriesLegend(crash);
  PrintValues("crash to dump", crash, crash_to_dump);

  // ---- where the out-of-process crash goes ----
  SeriesHeader("out-of-process crash, step by step", oop_crash);
  SeriesRow("crash to dump", oop_crash, crash_to_dump);
  SeriesRow("  fault -> server signalled", oop_crash, Between(&R::fault, &R::request_signalled));
  SeriesRow("  server signalled -> dump done seen", oop_crash,
            Between(&R::request_signalled, &R::done_seen));
  SeriesRow("modules in the dump", oop_crash, DumpModules);
  SeriesRow("dump KiB", oop_crash, DumpKiB);
  SeriesLegend(oop_crash);
  PrintValues("crash to dump", oop_crash, crash_to_dump);

  // ---- where set-up and teardown go ----
  {
    // The order has to follow the second index of the record's `inside` table, since names are
    // looked up by the same k. A name too few would still compile and leave a null pointer at the
    // end.
    static const char* const kInsideNames[bench::kInsideCount] = {
        "LoadLibraryW dbghelp.dll", "LoadLibraryW rpcrt4.dll", "pipe open",
        "pipe exchange",            "process and token",       "CreateThread",
        "waits",                    "FreeLibrary"};
    // The order must match the headings printed below: first both sides without a server, then
    // both sides with one.
    const std::vector<Sample>* columns[] = {&setup.module(), &setup.baseline(),
                                            &oop_setup.module(), &oop_setup.baseline()};
    std::printf("\n  %-40s %25s %25s\n", "set-up and teardown", "no server", "with a server");
    std::printf("  %-40s %12s %12s %12s %12s\n", "", "module", "baseline", "module", "baseline");
    auto row = [&](const std::string& label, const Measure& m) {
      std::printf("  %-40s", label.c_str());
      for (const std::vector<Sample>* c : columns) {
        std::printf(" %12s", Format(MedianOf(*c, m)).c_str());
      }
      std::printf("\n");
    };
    const char* const phase_names[] = {"set-up", "teardown"};
    // begins, ends and phase_names share the index `phase`, which is also the first index of
    // `inside`: 0 for set-up, 1 for teardown.
    LONGLONG R::*const begins[] = {&R::setup_begin, &R::teardown_begin};
    LONGLONG R::*const ends[] = {&R::setup_end, &R::teardown_end};
    for (int phase = 0; phase < 2; ++phase) {
      row(phase_names[phase], Between(begins[phase], ends[phase]));
      for (int k = 0; k < bench::kInsideCount; ++k) {
        // Here 0 is a valid value, meaning that no time went into this kind of call, so unlike
        // Between it is not dropped.
        const Measure inside = [phase, k](const Sample& s) -> std::optional<double> {
          if (!s.ok) return std::nullopt;
          return static_cast<double>(s.r.inside[phase][k]) / ticks_per_ms;
        };
        // Kinds that no column spends time in say nothing.
        bool any = false;
        for (const std::vector<Sample>* c : columns) {
          const auto median = MedianOf(*c, inside);
          // 0.005 is where two decimals begin to show something: a median below it would print as
          // 0.00. One column that reaches it keeps the row for all four.
          any = any || (median && *median >= 0.005);
        }
        if (any) row(std::string("  inside ") + kInsideNames[k], inside);
      }
      LONGLONG R::*const begin = begins[phase];
      LONGLONG R::*const end = ends[phase];
      // Computed within each run and only then reduced to a median: a span of 3.0 ms with 2.2 ms
      // in timed calls gives 0.8. It can therefore differ a little from what the printed rows
      // would give by subtraction.
      row("  the rest (own code, calls not timed)",
          [phase, begin, end](const Sample& s) -> std::optional<double> {
            if (!s.ok || s.r.*begin == 0 || s.r.*end == 0) return std::nullopt;
            LONGLONG inside = 0;
            for (int k = 0; k < bench::kInsideCount; ++k) inside += s.r.inside[phase][k];
            return Ms(s.r.*begin, s.r.*end) - static_cast<double>(inside) / ticks_per_ms;
          });
    }
    PrintValues("set-up + teardown", setup, setup_time);
    PrintValues("set-up + teardown with a server", oop_setup, setup_time);
  }

  // ---- scale ----
  std::printf("\n  %-8s %11s %11s %7s %12s %12s %7s %11s\n", "threads", "module ms",
              "baseline ms", "ratio", "module KiB", "baseline KiB", "ratio", "+stream,cb");
  // Filled by scale_row in the order of kScaleThreads, so that both can be read with the same
  // index in the last line.
  std::vector<std::optional<double>> scale_ratios;
  auto scale_row = [&](int threads, const Series& s) {
    const auto tm = MedianOf(s.module(), crash_to_dump);
    const auto tb = MedianOf(s.baseline(), crash_to_dump);
    const auto km = MedianOf(s.module(), DumpKiB);
    const auto kb = MedianOf(s.baseline(), DumpKiB);
    // The control that loads the module's libraries and makes its call.
    std::optional<double> tc;
    for (size_t k = 0; k < s.kinds.size(); ++k) {
      // Compares pointers, not text. It works because the series holds copies of the HostKind
      // constants, which keep their label pointer; a label typed anew elsewhere need not match.
      if (s.kinds[k].label == kBareLikeModule.label) tc = MedianOf(s.samples[k], crash_to_dump);
    }
    scale_ratios.push_back(Ratio(tm, tb));
    std::printf("  %-8d %11s %11s %7s %12s %12s %7s %11s\n", threads, Format(tm).c_str(),
                Format(tb).c_str(), Format(Ratio(tm, tb)).c_str(), Format(km).c_str(),
                Format(kb).c_str(), Format(Ratio(km, kb)).c_str(), Format(tc).c_str());
  };
  // Must come before the loop, so that entry 0 of scale_ratios belongs to one thread.
  scale_row(1, crash);
  for (size_t i = 0; i < scale.size(); ++i) {
    scale_row(kScaleThreads[i + 1], scale[i]);
    PrintValues("crash to dump", scale[i], crash_to_dump);
  }

  // ---- allocations ----
  std::vector<const std::vector<Sample>*> in_process = {&crash.module()};
  // Stores pointers into `scale`, which must not grow from here on, or they could dangle.
  for (const Series& s : scale) in_process.push_back(&s.module());
  size_t in_process_runs = 0;
  // Counts failed runs too, while MostOf looks at successful ones only.
  for (const std::vector<Sample>* samples : in_process) in_process_runs += samples->size();
  const char* allocators = "none";
  // The text of the last successful run is the one printed; "none" remains when there was no such
  // run.
  for (const Sample& s : crash.module()) {
    if (s.ok) allocators = s.r.counted_allocators;
  }
  std::printf("\n  heap allocations by the module's own code, counted in its imports of\n"
              "  %s (%s import slots redirected in all), most in any run:\n",
              allocators,
              CountText(MostOf({&crash.module()}, [](const R& r) { return r.patched_imports; }))
                  .c_str());
  std::printf("    in-process crash, %zu runs: before the dump call %s, in it %s, after it %s\n",
              in_process_runs,
              CountText(MostOf(in_process, [](const R& r) { return r.allocations_at_dump_call; }))
                  .c_str(),
              CountText(MostOf(in_process, [](const R& r) {
                // The record holds running totals, so the part inside the dump call is a
                // difference: 3 before and 5 after mean 2. MostOf takes the largest difference of
                // a run, not the difference of the largest totals.
                return r.allocations_at_dump_return - r.allocations_at_dump_call;
              })).c_str(),
              CountText(MostOf(in_process, [](const R& r) {
                return r.allocations_at_end - r.allocations_at_dump_return;
              })).c_str());
  // Both numbers here are running totals and not differences, so the second includes the first.
  std::printf("    out-of-process crash, %zu runs: before the request %s, until the answer %s\n",
              oop_crash.module().size(),
              CountText(MostOf({&oop_crash.module()},
                               [](const R& r) { return r.allocations_at_dump_call; }))
                  .c_str(),
              CountText(MostOf({&oop_crash.module()},
                               [](const R& r) { return r.allocations_at_end; }))
                  .c_str());
  std::printf("    (InitCrashModule, to show the count sees them: %s, with a server %s)\n",
              CountText(MostOf({&setup.module()}, [](const R& r) { return r.setup_allocations; }))
                  .c_str(),
              CountText(MostOf({&oop_setup.module()},
                               [](const R& r) { return r.setup_allocations; }))
                  .c_str());

  // ---- the dump inspector on the module's dumps ----
  std::printf("\n  %-40s %12s %12s\n", "dump inspector, per dump (ms)", "text", "json,all");
  InspectorRow("in-process dump of the module", runs, in_process_dump);
  InspectorRow("out-of-process dump of the module", runs, out_of_process_dump);
  // Gives the fixed cost of starting the process, to be set against the two rows above.
  std::printf("  %-40s %12s\n", "the inspector's start alone (--help)",
              Format(InspectorMedian(runs, L"--help")).c_str());
  std::printf("  (each a fresh process, from its creation to its end, output discarded)\n");

  // ---- the line for scripts ----
  std::printf("\nratios: crash_to_dump=%s init=%s init_server=%s oop_crash_to_dump=%s",
              Format(Ratio(c_module, c_bare)).c_str(), Format(Ratio(s_module, s_bare)).c_str(),
              Format(Ratio(so_module, so_bare)).c_str(),
              Format(Ratio(co_module, co_bare)).c_str());
  // Begins at 1 because the ratio for one thread is already there as crash_to_dump.
  for (size_t i = 1; i < scale_ratios.size(); ++i) {
    std::printf(" threads_%d=%s", kScaleThreads[i], Format(scale_ratios[i]).c_str());
  }
  // The control: the module against a host that keeps the default symbol
  // options, the comparison the headline made before it deferred too.
  std::optional<double> c_plain;
  for (size_t k = 0; k < crash.kinds.size(); ++k) {
    // Found by the label's pointer, as in the scale table; c_plain stays empty, and its ratio n/a,
    // if the kind is not in the series.
    if (crash.kinds[k].label == kBarePlain.label) c_plain = MedianOf(crash.samples[k], crash_to_dump);
  }
  std::printf(" crash_to_dump_vs_plain=%s", Format(Ratio(c_module, c_plain)).c_str());
  std::printf("\n");
  return 0;
}
