// bench_runner --work DIR [--runs N]: measures crash_module against the bare
// platform and prints a table, and as its last line the ratios.
//
// Every figure is the median of repeated runs, each a fresh process, the
// module's and the baseline's runs taken alternately. Times come from
// QueryPerformanceCounter readings that the hosts (and the module's import
// stand-ins, see module_hooks.h) write into a shared record; the runner only
// starts processes, reads the record and the dump files, and does the
// arithmetic. Nothing here judges a time: the runner ends with 0 unless it
// cannot run at all.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_record.h"
#include "bench_stats.h"

namespace {

using bench::BenchRecord;

constexpr DWORD kHostTimeoutMs = 120000;
constexpr DWORD kReporterWaitMs = 5000;
constexpr DWORD kServerReadyMs = 20000;
constexpr DWORD kAccessViolation = 0xC0000005;
constexpr int kScaleThreads[] = {16, 64, 256};

std::wstring bin_dir;
std::wstring work_dir;
std::wstring record_name;
BenchRecord* record = nullptr;
LONG next_run = 0;
double ticks_per_ms = 0;

enum class Kind { kModule, kBare, kBareDeferred, kBareOop };
enum class Action { kCrash, kSetup };

const wchar_t* KindName(Kind kind) {
  switch (kind) {
    case Kind::kModule:
      return L"module";
    case Kind::kBare:
      return L"bare";
    case Kind::kBareDeferred:
      return L"bare-deferred";
    case Kind::kBareOop:
      return L"bare-oop";
  }
  return L"";
}

struct Sample {
  bool ok = false;
  std::string failure;
  BenchRecord r = {};
  unsigned long long dump_bytes = 0;
};

std::wstring Quote(const std::wstring& text) { return L"\"" + text + L"\""; }

double Ms(LONGLONG from, LONGLONG to) { return static_cast<double>(to - from) / ticks_per_ms; }

// Removes the run's dump directory, summing the sizes of the dumps in it.
int CollectDumps(const std::wstring& dir, unsigned long long& bytes) {
  int count = 0;
  bytes = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dmp") == 0) {
        ++count;
        bytes += (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      }
      DeleteFileW((dir + L"\\" + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(dir.c_str());
  return count;
}

// One host process: a fresh record and dump directory, bounded wait, and
// the checks that tell whether its figures mean anything.
Sample RunHost(Kind kind, Action action, int threads, bool expect_server) {
  Sample sample;
  const LONG run = ++next_run;
  ZeroMemory(record, sizeof(*record));
  record->run_id = run;
  const std::wstring dump_dir = work_dir + L"\\run" + std::to_wstring(run);
  CreateDirectoryW(dump_dir.c_str(), nullptr);

  std::wstring line = Quote(bin_dir + L"\\bench_host.exe") + L" --kind " + KindName(kind) +
                      L" --action " + (action == Action::kCrash ? L"crash" : L"setup") +
                      L" --record " + record_name + L" --run " + std::to_wstring(run) +
                      L" --dump-dir " + Quote(dump_dir) + L" --threads " +
                      std::to_wstring(threads);
  const bool with_reporter = kind == Kind::kModule;
  if (with_reporter) line += L" --reporter " + Quote(bin_dir + L"\\bench_reporter.exe");

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    sample.failure = "bench_host could not be started";
    return sample;
  }
  CloseHandle(process.hThread);
  DWORD exit_code = 0;
  if (WaitForSingleObject(process.hProcess, kHostTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, kHostTimeoutMs);
    sample.failure = "the host did not end in time";
  }
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);

  // The reporter runs after its host's end point; waiting for it keeps it
  // out of the next run.
  if (action == Action::kCrash && with_reporter && exit_code == kAccessViolation) {
    const ULONGLONG until = GetTickCount64() + kReporterWaitMs;
    while (record->reporter_started == 0 && GetTickCount64() < until) Sleep(1);
  }
  const int dumps = CollectDumps(dump_dir, sample.dump_bytes);
  sample.r = *record;
  if (!sample.failure.empty()) return sample;

  char text[160];
  if (action == Action::kSetup) {
    if (exit_code != 0) {
      _snprintf_s(text, sizeof(text), _TRUNCATE, "set-up failed (exit code 0x%lX, init %ld)",
                  exit_code, sample.r.init_result);
      sample.failure = text;
      return sample;
    }
  } else if (exit_code != kAccessViolation) {
    _snprintf_s(text, sizeof(text), _TRUNCATE, "the host ended with 0x%lX, not the crash's code",
                exit_code);
    sample.failure = text;
    return sample;
  } else if (dumps != 1) {
    _snprintf_s(text, sizeof(text), _TRUNCATE, "%d dumps instead of one", dumps);
    sample.failure = text;
    return sample;
  }
  if ((sample.r.out_of_process != 0) != expect_server) {
    sample.failure = expect_server ? "the module did not register with the crash server"
                                   : "the module was served by a crash server";
    return sample;
  }
  if (kind == Kind::kModule && sample.r.patched_imports == 0) {
    sample.failure = "no import of the module could be redirected";
    return sample;
  }
  sample.ok = true;
  return sample;
}

// ---- what a sample measures -------------------------------------------------

// Crash to dump: from the fault to the dump closed and, for the module in
// its in-process mode, the reporter created; out-of-process, to the host
// seeing its dump done.
std::optional<double> CrashToDump(const Sample& s) {
  const BenchRecord& r = s.r;
  LONGLONG end = r.out_of_process ? r.done_seen
                                  : (r.reporter_created != 0 ? r.reporter_created : r.dump_closed);
  if (!s.ok || r.fault == 0 || end == 0) return std::nullopt;
  return Ms(r.fault, end);
}

std::optional<double> Between(const Sample& s, LONGLONG BenchRecord::*from,
                              LONGLONG BenchRecord::*to) {
  if (!s.ok || s.r.*from == 0 || s.r.*to == 0) return std::nullopt;
  return Ms(s.r.*from, s.r.*to);
}

std::optional<double> SetUpAndTearDown(const Sample& s) {
  if (!s.ok || s.r.teardown_end == 0) return std::nullopt;
  return Ms(s.r.setup_begin, s.r.setup_end) + Ms(s.r.teardown_begin, s.r.teardown_end);
}

std::optional<double> DumpKiB(const Sample& s) {
  if (!s.ok) return std::nullopt;
  return static_cast<double>(s.dump_bytes) / 1024.0;
}

using Measure = std::function<std::optional<double>(const Sample&)>;

std::vector<double> Collect(const std::vector<Sample>& samples, const Measure& measure) {
  std::vector<double> values;
  for (const Sample& s : samples) {
    if (std::optional<double> v = measure(s)) values.push_back(*v);
  }
  return values;
}

std::optional<double> MedianOf(const std::vector<Sample>& samples, const Measure& measure) {
  return bench::Median(Collect(samples, measure));
}

// ---- series -----------------------------------------------------------------

struct Series {
  std::vector<Sample> module;
  std::vector<Sample> baseline;
  std::vector<Sample> extra;  // a second baseline, where there is one
};

// `runs` rounds; the order within a round turns each time, so that neither
// side always runs first.
Series RunAlternately(int runs, Action action, int threads, Kind baseline,
                      std::optional<Kind> extra, bool server) {
  Series series;
  std::vector<std::function<void()>> order = {
      [&] { series.module.push_back(RunHost(Kind::kModule, action, threads, server)); },
      [&] { series.baseline.push_back(RunHost(baseline, action, threads, server)); },
  };
  if (extra) {
    order.push_back([&] { series.extra.push_back(RunHost(*extra, action, threads, server)); });
  }
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 0; k < order.size(); ++k) order[(i + k) % order.size()]();
  }
  return series;
}

void ReportFailures(const char* what, const std::vector<Sample>& samples) {
  int failed = 0;
  std::string reason;
  for (const Sample& s : samples) {
    if (s.ok) continue;
    ++failed;
    reason = s.failure;
  }
  if (failed > 0) {
    std::printf("  note: %s: %d of %zu runs failed (last: %s)\n", what, failed, samples.size(),
                reason.c_str());
  }
}

std::string Format(std::optional<double> value) {
  if (!value) return "n/a";
  char text[32];
  _snprintf_s(text, sizeof(text), _TRUNCATE, "%.2f", *value);
  return text;
}

std::optional<double> Ratio(std::optional<double> module, std::optional<double> baseline) {
  if (!module || !baseline || *baseline <= 0) return std::nullopt;
  return *module / *baseline;
}

void Row(const char* label, std::optional<double> module, std::optional<double> baseline,
         bool with_ratio = true) {
  std::printf("  %-44s %10s %10s %8s\n", label, Format(module).c_str(), Format(baseline).c_str(),
              with_ratio ? Format(Ratio(module, baseline)).c_str() : "");
}

// ---- servers ----------------------------------------------------------------

struct Server {
  HANDLE process = nullptr;
  ~Server() {
    if (process == nullptr) return;
    TerminateProcess(process, 0);
    WaitForSingleObject(process, kHostTimeoutMs);
    CloseHandle(process);
  }
};

// Starts `program` with --ready-event and waits for the event; its standard
// error goes to `log`.
bool StartServer(const std::wstring& program, const std::wstring& log, Server& server) {
  if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  const std::wstring ready_name = L"Local\\crash_bench_ready_" + std::to_wstring(GetTickCount64());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE log_file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = log_file;
  startup.hStdError = log_file;
  std::wstring line = Quote(program) + L" --ready-event " + ready_name;
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  if (log_file != INVALID_HANDLE_VALUE) CloseHandle(log_file);
  if (!started) {
    CloseHandle(ready);
    return false;
  }
  CloseHandle(process.hThread);
  server.process = process.hProcess;
  const HANDLE waits[] = {ready, process.hProcess};
  const bool up = WaitForMultipleObjects(2, waits, FALSE, kServerReadyMs) == WAIT_OBJECT_0;
  CloseHandle(ready);
  return up;
}

// ---- the report -------------------------------------------------------------

struct Ratios {
  std::vector<std::pair<std::string, std::optional<double>>> items;
  void Add(const char* key, std::optional<double> value) { items.emplace_back(key, value); }
  void Print() const {
    std::printf("ratios:");
    for (const auto& item : items) std::printf(" %s=%s", item.first.c_str(), Format(item.second).c_str());
    std::printf("\n");
  }
};

LONG MaxOf(const std::vector<Sample>& samples, const std::function<LONG(const BenchRecord&)>& of) {
  LONG most = -1;
  for (const Sample& s : samples) {
    if (s.ok) most = std::max(most, of(s.r));
  }
  return most;
}

std::string Count(LONG value) { return value < 0 ? "n/a" : std::to_string(value); }

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t* work = bench::ArgumentAfter(argc, argv, L"--work");
  const wchar_t* runs_text = bench::ArgumentAfter(argc, argv, L"--runs");
  if (work == nullptr) {
    std::fputs("usage: bench_runner --work DIR [--runs N]\n", stderr);
    return 2;
  }
  const int runs = runs_text != nullptr ? std::max(1, _wtoi(runs_text)) : 9;
  const int scale_runs = std::max(1, (runs + 1) / 2);
  const int setup_runs = runs + 2;

  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  bin_dir = self;
  bin_dir.resize(bin_dir.find_last_of(L'\\'));
  work_dir = work;
  CreateDirectoryW(work_dir.c_str(), nullptr);
  record_name = L"Local\\crash_bench_record_" + std::to_wstring(GetCurrentProcessId());
  HANDLE section = nullptr;
  record = bench::MapRecord(record_name.c_str(), true, section);
  if (record == nullptr) {
    std::fputs("bench_runner: cannot create the shared record\n", stderr);
    return 1;
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  ticks_per_ms = static_cast<double>(frequency.QuadPart) / 1000.0;

  std::printf("crash_module against the bare platform: medians of %d runs (scale %d, set-up %d),\n"
              "module and baseline alternately, each run a fresh process; times in ms\n\n",
              runs, scale_runs, setup_runs);
  std::fflush(stdout);
  Ratios ratios;

  // ---- in-process, no server anywhere ----
  for (Kind kind : {Kind::kModule, Kind::kBare, Kind::kBareDeferred}) {
    RunHost(kind, Action::kCrash, 1, false);  // warm-up: caches, not figures
  }
  const Series crash = RunAlternately(runs, Action::kCrash, 1, Kind::kBare, Kind::kBareDeferred,
                                      false);
  const Series setup = RunAlternately(setup_runs, Action::kSetup, 1, Kind::kBare, std::nullopt,
                                      false);
  std::vector<Series> scale;
  for (int threads : kScaleThreads) {
    scale.push_back(RunAlternately(scale_runs, Action::kCrash, threads, Kind::kBare, std::nullopt,
                                   false));
  }

  // ---- out-of-process: the crash server and the bare server ----
  Series oop_setup;
  Series oop_crash;
  bool servers_up = false;
  {
    Server crash_server;
    Server bare_server;
    servers_up = StartServer(bin_dir + L"\\crash_server.exe", work_dir + L"\\crash_server.log",
                             crash_server) &&
                 StartServer(bin_dir + L"\\bare_server.exe", work_dir + L"\\bare_server.log",
                             bare_server);
    if (servers_up) {
      RunHost(Kind::kModule, Action::kCrash, 1, true);
      RunHost(Kind::kBareOop, Action::kCrash, 1, true);
      oop_setup = RunAlternately(setup_runs, Action::kSetup, 1, Kind::kBareOop, std::nullopt, true);
      oop_crash = RunAlternately(runs, Action::kCrash, 1, Kind::kBareOop, std::nullopt, true);
    }
  }

  // ---- the headline table ----
  const Measure crash_to_dump = CrashToDump;
  const Measure setup_time = SetUpAndTearDown;
  std::printf("  %-44s %10s %10s %8s\n", "figure", "module", "baseline", "ratio");
  const auto c_module = MedianOf(crash.module, crash_to_dump);
  const auto c_bare = MedianOf(crash.baseline, crash_to_dump);
  Row("crash to dump, in-process", c_module, c_bare);
  const auto s_module = MedianOf(setup.module, setup_time);
  const auto s_bare = MedianOf(setup.baseline, setup_time);
  Row("set-up + teardown, no server", s_module, s_bare);
  const auto so_module = MedianOf(oop_setup.module, setup_time);
  const auto so_bare = MedianOf(oop_setup.baseline, setup_time);
  Row("set-up + teardown, with a server", so_module, so_bare);
  const auto co_module = MedianOf(oop_crash.module, crash_to_dump);
  const auto co_bare = MedianOf(oop_crash.baseline, crash_to_dump);
  Row("crash to dump, out-of-process", co_module, co_bare);
  if (!servers_up) std::printf("  note: crash_server.exe or bare_server.exe did not start\n");
  ReportFailures("in-process crash, module", crash.module);
  ReportFailures("in-process crash, baseline", crash.baseline);
  ReportFailures("set-up, module", setup.module);
  ReportFailures("set-up, baseline", setup.baseline);
  ReportFailures("set-up with a server, module", oop_setup.module);
  ReportFailures("set-up with a server, baseline", oop_setup.baseline);
  ReportFailures("out-of-process crash, module", oop_crash.module);
  ReportFailures("out-of-process crash, baseline", oop_crash.baseline);

  // ---- where the time goes ----
  using R = BenchRecord;
  std::printf("\n  %-44s %10s %10s\n", "in-process crash, step by step", "module", "baseline");
  auto step = [&](const char* label, LONGLONG R::*from, LONGLONG R::*to, bool baseline_has) {
    const Measure m = [from, to](const Sample& s) { return Between(s, from, to); };
    Row(label, MedianOf(crash.module, m),
        baseline_has ? MedianOf(crash.baseline, m) : std::nullopt, false);
  };
  step("fault -> dump call entered", &R::fault, &R::dump_call_enter, true);
  step("MiniDumpWriteDump", &R::dump_call_enter, &R::dump_call_return, true);
  step("dump call returned -> file closed", &R::dump_call_return, &R::dump_closed, true);
  step("file closed -> reporter created", &R::dump_closed, &R::reporter_created, false);
  step("(after the end) -> reporter's first reading", &R::reporter_created, &R::reporter_started,
       false);
  const auto c_deferred = MedianOf(crash.extra, crash_to_dump);
  std::printf("  %-44s %10s %10s %8s\n", "baseline with SYMOPT_DEFERRED_LOADS", "",
              Format(c_deferred).c_str(), Format(Ratio(c_module, c_deferred)).c_str());
  ReportFailures("in-process crash, baseline with deferred loads", crash.extra);

  std::printf("\n  %-44s %10s %10s\n", "out-of-process crash, step by step", "module", "baseline");
  {
    const Measure to_request = [](const Sample& s) { return Between(s, &R::fault, &R::request_signalled); };
    const Measure served = [](const Sample& s) { return Between(s, &R::request_signalled, &R::done_seen); };
    Row("fault -> server signalled", MedianOf(oop_crash.module, to_request),
        MedianOf(oop_crash.baseline, to_request), false);
    Row("server signalled -> dump done seen", MedianOf(oop_crash.module, served),
        MedianOf(oop_crash.baseline, served), false);
  }

  std::printf("\n  %-44s %10s %10s\n", "set-up, step by step", "module", "baseline");
  {
    const Measure up = [](const Sample& s) { return Between(s, &R::setup_begin, &R::setup_end); };
    const Measure down = [](const Sample& s) { return Between(s, &R::teardown_begin, &R::teardown_end); };
    Row("no server: InitCrashModule / set-up", MedianOf(setup.module, up),
        MedianOf(setup.baseline, up), false);
    Row("no server: UnInitCrashModule / teardown", MedianOf(setup.module, down),
        MedianOf(setup.baseline, down), false);
    Row("with a server: InitCrashModule / set-up", MedianOf(oop_setup.module, up),
        MedianOf(oop_setup.baseline, up), false);
    Row("with a server: UnInitCrashModule / teardown", MedianOf(oop_setup.module, down),
        MedianOf(oop_setup.baseline, down), false);
  }

  // ---- scale ----
  std::printf("\n  %-8s %11s %11s %7s %12s %12s %7s\n", "threads", "module ms", "baseline ms",
              "ratio", "module KiB", "baseline KiB", "ratio");
  auto scale_row = [&](int threads, const Series& s) {
    const auto tm = MedianOf(s.module, crash_to_dump);
    const auto tb = MedianOf(s.baseline, crash_to_dump);
    const auto km = MedianOf(s.module, DumpKiB);
    const auto kb = MedianOf(s.baseline, DumpKiB);
    std::printf("  %-8d %11s %11s %7s %12s %12s %7s\n", threads, Format(tm).c_str(),
                Format(tb).c_str(), Format(Ratio(tm, tb)).c_str(), Format(km).c_str(),
                Format(kb).c_str(), Format(Ratio(km, kb)).c_str());
  };
  scale_row(1, crash);
  for (size_t i = 0; i < scale.size(); ++i) {
    scale_row(kScaleThreads[i], scale[i]);
    ReportFailures("scale, module", scale[i].module);
    ReportFailures("scale, baseline", scale[i].baseline);
  }

  // ---- allocations ----
  std::vector<Sample> in_process_crashes = crash.module;
  for (const Series& s : scale) {
    in_process_crashes.insert(in_process_crashes.end(), s.module.begin(), s.module.end());
  }
  std::printf("\n  heap allocations by the module's own code (its malloc, calloc, realloc and\n"
              "  _strdup imports; %s import slots redirected), most seen in any run:\n",
              Count(MaxOf(crash.module, [](const R& r) { return r.patched_imports; })).c_str());
  std::printf("    in-process crash (%zu runs): before the dump call %s, during it %s, after it %s\n",
              in_process_crashes.size(),
              Count(MaxOf(in_process_crashes, [](const R& r) { return r.allocations_at_dump_call; })).c_str(),
              Count(MaxOf(in_process_crashes, [](const R& r) {
                return r.allocations_at_dump_return - r.allocations_at_dump_call;
              })).c_str(),
              Count(MaxOf(in_process_crashes, [](const R& r) {
                return r.allocations_at_end - r.allocations_at_dump_return;
              })).c_str());
  std::printf("    out-of-process crash (%zu runs): before the request %s, until the answer %s\n",
              oop_crash.module.size(),
              Count(MaxOf(oop_crash.module, [](const R& r) { return r.allocations_at_dump_call; })).c_str(),
              Count(MaxOf(oop_crash.module, [](const R& r) { return r.allocations_at_end; })).c_str());
  std::printf("    for comparison, InitCrashModule: %s (no server), %s (with a server)\n",
              Count(MaxOf(setup.module, [](const R& r) { return r.setup_allocations; })).c_str(),
              Count(MaxOf(oop_setup.module, [](const R& r) { return r.setup_allocations; })).c_str());

  std::printf("\n");
  ratios.Add("crash_to_dump", Ratio(c_module, c_bare));
  ratios.Add("init", Ratio(s_module, s_bare));
  ratios.Add("init_server", Ratio(so_module, so_bare));
  ratios.Add("oop_crash_to_dump", Ratio(co_module, co_bare));
  for (size_t i = 0; i < scale.size(); ++i) {
    const std::string key = "threads_" + std::to_string(kScaleThreads[i]);
    ratios.Add(key.c_str(), Ratio(MedianOf(scale[i].module, crash_to_dump),
                                  MedianOf(scale[i].baseline, crash_to_dump)));
  }
  ratios.Add("dump_size_256", Ratio(MedianOf(scale.back().module, DumpKiB),
                                    MedianOf(scale.back().baseline, DumpKiB)));
  ratios.Print();
  return 0;
}
