// example_cpp_host DMPDIR [--crash]
//
// A multi-threaded C++ host. Four workers run while the main thread waits
// for them. With --crash one worker throws an exception that nobody
// catches: the C++ runtime's terminate calls abort(), the module writes
// DMPDIR\4711_1.0.0_<time>.dmp with that worker as the crashing thread, and
// the process then ends as abort() ends it (exit code 3).
//
// Linked with crash_module::static_runtime, it needs no runtime DLLs beside
// it: only Windows' own and crash_module.dll.
#include <crash_module.h>

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr int kWorkers = 4;
constexpr int kThrowingWorker = 2;
constexpr char kUsage[] = "usage: example_cpp_host DMPDIR [--crash]\n";

void Work(int index, bool crash, std::atomic<int>& finished) {
  if (crash && index == kThrowingWorker) {
    throw std::runtime_error("a worker's error that nobody catches");
  }
  Sleep(10);
  ++finished;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv != nullptr && argc == 2 && std::wcscmp(argv[1], L"--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argv == nullptr || argc < 2 || argc > 3 ||
      (argc == 3 && std::wcscmp(argv[2], L"--crash") != 0)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool crash = argc == 3;

  const int result = InitCrashModule(4711, L"1.0.0", nullptr, nullptr, argv[1]);
  std::printf("InitCrashModule: %d\n", result);
  if (result != 0) return 1;

  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back(Work, i, crash, std::ref(finished));
  }
  for (std::thread& worker : workers) worker.join();
  std::printf("workers finished: %d\n", finished.load());

  UnInitCrashModule();
  return 0;
}
