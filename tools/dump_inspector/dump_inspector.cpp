// dump_inspector DUMPFILE: prints a readable account of a minidump.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

#include "dump_reading.h"

namespace {

constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main() {
  using crash::dump_reading::MinidumpFile;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) {
    std::fputs("usage: dump_inspector DUMPFILE\n", stderr);
    return kExitUsage;
  }
  std::wstring error;
  std::optional<MinidumpFile> dump = MinidumpFile::Open(argv[1], &error);
  std::string path = crash::dump_reading::Utf8(argv[1]);
  LocalFree(argv);
  if (!dump) {
    std::fprintf(stderr, "dump_inspector: %s: %s\n", path.c_str(),
                 crash::dump_reading::Utf8(error).c_str());
    return kExitUnreadable;
  }
  std::printf("dump: %s\n%s", path.c_str(), crash::dump_reading::FormatSummary(*dump).c_str());
  return 0;
}
