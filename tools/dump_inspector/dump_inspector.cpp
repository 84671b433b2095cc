// dump_inspector [--all-threads] [--json] [--symbols DIR]... DUMPFILE:
// prints what a minidump says about a crash (see kUsage).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_lookup.h"
#include "inspection.h"
#include "symbol_store.h"

namespace {

using crash::dump_reading::MinidumpFile;
using crash::Utf8;
namespace inspector = crash::inspector;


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

// wmain: the C runtime splits the command line, so shell32 (and the user
// interface libraries it pulls in, 40-60 ms of every start under Wine) is
// never loaded.
int wmain(int argc, wchar_t** argv) {
  // The C runtime leaves a redirected stdout unbuffered, one write per
  // line: 60-75 ms of a 13-frame account under Wine. One buffer, written
  // when full and at exit.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  const std::vector<std::wstring> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  inspector::Options options;
  std::string error;
  if (!inspector::ParseArguments(arguments, options, error)) {
    std::fprintf(stderr, "dump_inspector: %s\n%s", error.c_str(), inspector::kUsage);
    return inspector::kExitUsage;
  }
  if (options.help) {
    Print(inspector::kUsage);
    return inspector::kExitPrinted;
  }

  if (!options.store.empty()) {
    bool stored = true;
    for (const std::wstring& file : options.store_files) {
      std::string message;
      const bool added = inspector::AddToStore(options.store, file, message);
      std::fprintf(added ? stdout : stderr, "%s%s\n", added ? "" : "dump_inspector: ",
                   message.c_str());
      stored = stored && added;
    }
    return stored ? inspector::kExitPrinted : inspector::kExitUnreadable;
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
