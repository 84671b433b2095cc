// annotation_bench [--runs N]: what SetCrashAnnotation and AddCrashAttachment
// cost a host, called through crash_module.dll as a host calls them, in
// nanoseconds per call (medians of N runs of many calls each), against a
// bare baseline: the same UTF-16 value copied into a static buffer under a
// critical section, the least a host could do to keep a value for a crash.
// The last line holds the ratio for scripts/bench.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "crash_module.h"

namespace {

constexpr int kCallsPerRun = 200000;
constexpr int kDefaultRuns = 9;
constexpr int kContendingThreads = 4;

SetCrashAnnotationFn set_annotation = nullptr;
AddCrashAttachmentFn add_attachment = nullptr;

double Now() {
  LARGE_INTEGER counter;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

// The baseline's whole job.
CRITICAL_SECTION bare_lock;
wchar_t bare_value[1024];
int BareSet(const wchar_t*, const wchar_t* value) {
  EnterCriticalSection(&bare_lock);
  wcsncpy(bare_value, value, 1023);
  LeaveCriticalSection(&bare_lock);
  return 0;
}

using Call = int (*)(const wchar_t*, const wchar_t*);

// ns per call of `call`, alternating two values of one key, on `threads`
// threads at once (each its own key).
double Run(Call call, const std::wstring& first, const std::wstring& second, int threads) {
  std::vector<std::thread> workers;
  std::vector<double> elapsed(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::wstring key = L"bench" + std::to_wstring(t);
      const double start = Now();
      for (int i = 0; i < kCallsPerRun; i += 2) {
        call(key.c_str(), first.c_str());
        call(key.c_str(), second.c_str());
      }
      elapsed[t] = (Now() - start) / kCallsPerRun;
    });
  }
  for (std::thread& worker : workers) worker.join();
  double sum = 0;
  for (double e : elapsed) sum += e;
  return sum / threads;
}

double Median(Call call, const std::wstring& first, const std::wstring& second, int threads,
              int runs) {
  std::vector<double> values;
  for (int r = 0; r < runs; ++r) values.push_back(Run(call, first, second, threads));
  return bench::Median(values).value_or(0);
}

int AttachAgain(const wchar_t*, const wchar_t* path) { return add_attachment(path); }

void Row(const char* label, double module, double baseline) {
  if (baseline > 0) {
    std::printf("  %-48s %10.0f %10.0f %8.2f\n", label, module, baseline, module / baseline);
  } else {
    std::printf("  %-48s %10.0f %10s %8s\n", label, module, "", "");
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int runs = kDefaultRuns;
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--help") == 0) {
      std::puts("usage: annotation_bench [--runs N]\n"
                "Times SetCrashAnnotation and AddCrashAttachment through crash_module.dll\n"
                "beside this program. Exit codes: 0 measured; 1 the DLL or its exports\n"
                "are missing; 2 bad arguments.");
      return 0;
    }
    if (std::wcscmp(argv[i], L"--runs") == 0 && i + 1 < argc) {
      runs = _wtoi(argv[++i]);
      if (runs < 1) return 2;
    } else {
      std::fputs("annotation_bench: bad arguments (--help)\n", stderr);
      return 2;
    }
  }
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dll(path);
  dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"crash_module.dll";
  HMODULE module = LoadLibraryW(dll.c_str());
  if (module != nullptr) {
    set_annotation = reinterpret_cast<SetCrashAnnotationFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "SetCrashAnnotation")));
    add_attachment = reinterpret_cast<AddCrashAttachmentFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "AddCrashAttachment")));
  }
  if (set_annotation == nullptr || add_attachment == nullptr) {
    std::fprintf(stderr, "annotation_bench: cannot bind the exports of %ls\n", dll.c_str());
    return 1;
  }
  InitializeCriticalSection(&bare_lock);

  const std::wstring short_a = L"document-0001.txt";
  const std::wstring short_b = L"document-0002.txt";
  const std::wstring long_a(1023, L'a');
  const std::wstring long_b(1023, L'\u20ac');
  std::printf("SetCrashAnnotation: ns per call, medians of %d runs of %d calls\n", runs,
              kCallsPerRun);
  std::printf("  %-48s %10s %10s %8s\n", "figure", "module", "baseline", "ratio");
  const double replace_module = Median(set_annotation, short_a, short_b, 1, runs);
  const double replace_bare = Median(BareSet, short_a, short_b, 1, runs);
  Row("replace a 17-unit value", replace_module, replace_bare);
  Row("replace a 1023-unit value (ASCII / 3-byte UTF-8)",
      Median(set_annotation, long_a, long_b, 1, runs), Median(BareSet, long_a, long_b, 1, runs));
  // The slowest look-up: 63 other keys before this one.
  for (int i = 0; i < 63; ++i) set_annotation((L"filler" + std::to_wstring(i)).c_str(), L"x");
  Row("replace, the 64th key of a full table",
      Median(set_annotation, short_a, short_b, 1, runs), 0);
  Row("replace, 4 threads at once (each its own key)",
      Median(set_annotation, short_a, short_b, kContendingThreads, runs),
      Median(BareSet, short_a, short_b, kContendingThreads, runs));
  add_attachment(L"C:\\logs\\app.log");
  Row("AddCrashAttachment of a path already there",
      Median(AttachAgain, L"C:\\logs\\app.log", L"c:\\LOGS\\app.log", 1, runs), 0);
  std::printf("ratios: set_annotation=%.2f\n", replace_module / replace_bare);
  return 0;
}
