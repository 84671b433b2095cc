// sample_host: an application as a user would write it. It loads
// crash_module.dll by path, initialises it with sample_reporter.exe as bug
// reporter and then crashes the way it is told. Its options are those of
// host_options.h; see kUsage.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

#include "crash_module.h"
#include "host_options.h"
#include "module_binding.h"
#include "uncaught_exception.h"
#include "win/win.h"
#include "win/text.h"

namespace {

using host_options::Read;

// None of them is 3, which abort() and so an uncaught C++ exception end
// the host with (the README lists them).
constexpr int kExitUsage = 2;
constexpr int kExitNoExports = 4;
// Also the exit code when an annotation or an attachment is refused, not only when InitCrashModule
// itself fails.
constexpr int kExitInitRejected = 5;
constexpr int kExitSurvived = 6;
constexpr int kExitNoLibrary = 7;

constexpr wchar_t kReporterName[] = L"sample_reporter.exe";
constexpr wchar_t kDefaultCrash[] = L"av-worker";

constexpr char kUsage[] =
    "usage: sample_host --dmpdir DIR [--crash KIND] [--dll PATH] [--pid N] [--vid TEXT]\n"
    "                   [--cmd PATH | --no-cmd] [--para TEXT | --no-para]\n"
    "                   [--annotate KEY=VALUE]... [--attach PATH]...\n"
    "Loads crash_module.dll (default: next to the exe), annotates the crash (user,\n"
    "build, open document, and --annotate's), initialises the module (bug\n"
    "reporter by default: sample_reporter.exe next to the exe), writes a log of its\n"
    "own beside the dumps and attaches it (and --attach's), then crashes. An\n"
    "uncaught C++ exception's type and what() become the annotations\n"
    "exception_type and exception_what.\n"
    "Exit codes: the crash's exception code (3 after abort() or an uncaught\n"
    "exception); 2 usage; 4 no entry points; 5 InitCrashModule refused the values;\n"
    "6 the fault did not end it; 7 the library cannot be loaded.\n";

void PrintUsage(std::FILE* out) {
  std::fputs(kUsage, out);
  std::fprintf(out, "KIND (default %ls): ", kDefaultCrash);
  host_options::PrintNames(out, host_options::kFaultKinds);
  std::fputs("\n", out);
}

// These values are in place before parsing, so a given option overwrites its default. Annotations
// are the exception: ReadCommonOption appends them, so "--annotate user=x" leaves both user pairs
// in the list and the module receives the default one first.
host_options::CommonOptions DefaultOptions() {
  host_options::CommonOptions options;
  options.values.vid = L"1.0.0-demo";
  options.values.para = L"lang=en mode=demo";
  // The default names an entry of kFaultKinds, and --crash replaces the pointer only with another
  // entry found there. That is why main can dereference options.fault without a null check.
  options.fault = host_options::FindByName(host_options::kFaultKinds, kDefaultCrash);
  // What a real application would tell about itself.
  options.annotations = {{L"user", L"demo-user"},
                         {L"build", L"1.0.0-demo+local"},
                         {L"document", L"C:\\users\\demo\\plan.txt"}};
  return options;
}

// A line of the host's own log.
bool WriteLog(const std::wstring& path) {
  // Creates only the last folder of the path: for "C:\dumps\sample_host.log" that is "C:\dumps".
  // The result is ignored because the call also fails when the folder exists already; a folder
  // that is really missing shows up as a failure of CreateFileW.
  CreateDirectoryW(path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const char line[] = "sample_host: started, about to crash on purpose\r\n";
  DWORD written = 0;
  // The size less one keeps the literal's terminating null out of the file.
  const BOOL wrote = WriteFile(file, line, sizeof(line) - 1, &written, nullptr);
  CloseHandle(file);
  return wrote != FALSE;
}

// ReadCommonOption moves i on to an option's value, so the loop's own step lands on the next
// option. Any result but kRead ends parsing, which also makes a --crash kind outside kFaultKinds a
// bad argument here.
bool ParseOptions(int argc, wchar_t** argv, host_options::CommonOptions& options) {
  for (int i = 1; i < argc; ++i) {
    if (host_options::ReadCommonOption(argc, argv, i, options) != Read::kRead) return false;
  }
  // --dmpdir is the one option that must be given, and --help waives it.
  return options.help || !options.values.dmpdir.empty();
}

}  // namespace

int main() {
  int argc = 0;
  host_options::CommonOptions options = DefaultOptions();
  bool parsed = false;
  {
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const crash::UniqueLocalMemory owned(argv);
    // The options keep their own copies of the strings, so nothing refers to argv once this block
    // ends. A null argv counts as a failed parse.
    parsed = argv != nullptr && ParseOptions(argc, argv, options);
  }
  // Tested before the parse result: "--help --bogus" prints the usage and exits with 0, while
  // "--bogus --help" stops at the first argument and exits with 2.
  if (options.help) {
    PrintUsage(stdout);
    return 0;
  }
  if (!parsed) {
    std::fputs("sample_host: bad arguments\n", stderr);
    PrintUsage(stderr);
    return kExitUsage;
  }
  if (options.dll.empty()) options.dll = host_options::BesideExe(host_options::kLibraryName);
  host_options::ModuleValues& values = options.values;
  host_options::CompleteModuleValues(values, kReporterName);

  ModuleEntryPoints module;
  const ModuleBinding binding = BindModuleByPath(options.dll.c_str(), module);
  if (binding == ModuleBinding::kNoLibrary) {
    std::fprintf(stderr, "sample_host: cannot load %s (error %lu)\n", crash::Utf8(options.dll).c_str(),
                 GetLastError());
    return kExitNoLibrary;
  }
  // Past this check all four entry points are non-null, which the direct calls through module
  // further down rely on.
  if (binding == ModuleBinding::kNoExports) {
    std::fputs("sample_host: the library lacks one of its four exports\n", stderr);
    return kExitNoExports;
  }
  // Needs a bound module, because the terminate handler calls set_annotation without a null check,
  // and has to precede the fault so that an uncaught exception is recorded.
  uncaught_exception::Install(module.set_annotation);
  if (!host_options::SetAnnotations(module, options)) {
    std::fputs("sample_host: SetCrashAnnotation refused an --annotate\n", stderr);
    return kExitInitRejected;
  }
  int result = host_options::InitModule(module, values);
  if (result != 0) {
    std::fprintf(stderr, "sample_host: InitCrashModule returned %d\n", result);
    return kExitInitRejected;
  }
  // A log of the host's own, for the bug reporter to send with the dump.
  const std::wstring log = values.dmpdir + L"\\sample_host.log";
  // The host's own log goes in front of the --attach paths. If it cannot be written, the run goes
  // on without it.
  if (WriteLog(log)) options.attachments.insert(options.attachments.begin(), log);
  if (!host_options::AddAttachments(module, options)) {
    std::fputs("sample_host: AddCrashAttachment refused an --attach\n", stderr);
    return kExitInitRejected;
  }

  std::printf(
      "sample_host: crash module initialised (pid=%d, version=%s, dumps in %s); "
      "provoking %s now\n",
      values.pid, crash::Utf8(values.vid).c_str(), crash::Utf8(values.dmpdir).c_str(),
      crash::Utf8(options.fault->name).c_str());
  // A crash does not flush stdio's buffers, so the line could be lost when stdout is a file or a
  // pipe.
  std::fflush(stdout);

  // The result is not used: a worker thread that could not be started ends in kExitSurvived just
  // as a survived fault does.
  host_options::ProvokeFault(*options.fault);
  // Only reached when the fault did not end the process.
  module.uninit();
  std::fputs("sample_host: still running after the fault\n", stderr);
  return kExitSurvived;
}
