// dump_inspector [--all-threads] [--json] [--symbols DIR]... DUMPFILE:
// prints what a minidump says about a crash (see kUsage).
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_lookup.h"
#include "inspection.h"
#include "win/win.h"

namespace {

using crash::dump_reading::MinidumpFile;
using crash::Utf8;
namespace inspector = crash::inspector;

std::vector<std::wstring> Arguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const crash::UniqueLocalMemory owned(argv);
  std::vector<std::wstring> arguments;
  for (int i = 1; argv != nullptr && i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::wstring EnvironmentVariable(const wchar_t* name) {
  DWORD units = GetEnvironmentVariableW(name, nullptr, 0);
  if (units == 0) return std::wstring();
  std::wstring value(units, L'\0');
  units = GetEnvironmentVariableW(name, &value[0], units);
  value.resize(units);
  return value;
}

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main() {
  inspector::Options options;
  std::string error;
  if (!inspector::ParseArguments(Arguments(), options, error)) {
    std::fprintf(stderr, "dump_inspector: %s\n%s", error.c_str(), inspector::kUsage);
    return inspector::kExitUsage;
  }
  if (options.help) {
    Print(inspector::kUsage);
    return inspector::kExitPrinted;
  }

  std::wstring open_error;
  std::optional<MinidumpFile> dump = MinidumpFile::Open(options.dump_path.c_str(), &open_error);
  if (!dump) {
    std::fprintf(stderr, "dump_inspector: %s: %s\n", Utf8(options.dump_path).c_str(),
                 Utf8(open_error).c_str());
    return inspector::kExitUnreadable;
  }
  std::vector<std::wstring> folders = options.symbol_folders;
  for (const std::wstring& folder :
       crash::dump_reading::SymbolPathFolders(EnvironmentVariable(L"_NT_SYMBOL_PATH"))) {
    folders.push_back(folder);
  }
  inspector::Inspection inspection =
      inspector::Inspect(*dump, options.dump_path, options.all_threads, folders);
  Print(options.json ? inspector::Serialize(inspector::InspectionJson(inspection)) + "\n"
                     : inspector::FormatInspection(inspection));
  std::fflush(stdout);
  return inspection.damage.empty() ? inspector::kExitPrinted : inspector::kExitDamaged;
}
