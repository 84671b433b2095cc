// example_cpp_host DMPDIR [--crash]
//
// A multi-threaded C++ host. Four workers run while the main thread waits
// for them. With --crash one worker throws an exception that nobody
// catches: the terminate handler below records the exception's type and
// what() as annotations, then the C++ runtime's own terminate calls abort(),
// the module writes DMPDIR\4711_1.0.0_<time>.dmp with that worker as the
// crashing thread and the annotations in it, and the process then ends as
// abort() ends it (exit code 3).
//
// Linked with crash_module::static_runtime, it needs no runtime DLLs beside
// it: only Windows' own and crash_module.dll.
#include <crash_module.h>

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

namespace {

constexpr int kWorkers = 4;
constexpr int kThrowingWorker = 2;
constexpr char kUsage[] = "usage: example_cpp_host DMPDIR [--crash]\n";

// An annotation from UTF-8 text, cut to the 1023 units a value holds.
void Annotate(const wchar_t* key, const char* utf8) {
  wchar_t value[1024] = {};
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, value, 1023);
  value[1023] = L'\0';
  SetCrashAnnotation(key, value);
}

std::terminate_handler runtime_terminate = nullptr;

// The dump of an uncaught exception shows only that abort() was called:
// its type and what() are written down first, then the runtime's own
// handler goes on (libstdc++'s calls abort(), which the module dumps).
[[noreturn]] void RecordUncaughtException() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      const char* type = typeid(error).name();
#if defined(__GNUC__)
      int status = 0;
      char* readable = abi::__cxa_demangle(type, nullptr, nullptr, &status);
      Annotate(L"exception_type", status == 0 ? readable : type);
      std::free(readable);
#else
      Annotate(L"exception_type", type);
#endif
      Annotate(L"exception_what", error.what());
    } catch (...) {
      Annotate(L"exception_type", "(not a std::exception)");
    }
  }
  if (runtime_terminate != nullptr) runtime_terminate();
  std::abort();
}

// The host's own log, in its temporary folder; empty when it cannot be had.
std::wstring WriteLog() {
  wchar_t folder[MAX_PATH] = {};
  if (GetTempPathW(MAX_PATH, folder) == 0) return L"";
  const std::wstring path = std::wstring(folder) + L"example_cpp_host.log";
  std::FILE* log = _wfopen(path.c_str(), L"w");
  if (log == nullptr) return L"";
  std::fputs("example_cpp_host: started\n", log);
  std::fclose(log);
  return path;
}

void Work(int index, bool crash, std::atomic<int>& finished) {
  // Any thread may annotate, at any time.
  const std::wstring task = L"task " + std::to_wstring(index);
  SetCrashAnnotation((L"worker" + std::to_wstring(index)).c_str(), task.c_str());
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

  runtime_terminate = std::set_terminate(RecordUncaughtException);
  SetCrashAnnotation(L"user", L"ada@example.org");
  SetCrashAnnotation(L"build", L"1.0.0+3f2c1a");
  const int result = InitCrashModule(4711, L"1.0.0", nullptr, nullptr, argv[1]);
  std::printf("InitCrashModule: %d\n", result);
  if (result != 0) return 1;
  const std::wstring log = WriteLog();
  if (!log.empty()) AddCrashAttachment(log.c_str());
  SetCrashAnnotation(L"document", L"C:\\docs\\plan.txt");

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
