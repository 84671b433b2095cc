// sample_reporter: what a bug reporter started by the module sees. It prints
// the command line it received, the pieces it finds in it and an account of
// the dump, and writes the same text next to the dump (DUMP.report.txt),
// since a reporter started by a crashing process may have no console.
#include <windows.h>

#include <cstdio>
#include <string>

#include "dump_reading.h"
#include "reporter/reporter_words.h"

namespace {

using crash::Utf8;

constexpr wchar_t kReportSuffix[] = L".report.txt";
constexpr int kExitNoDumpArgument = 1;
constexpr int kExitUnreadableDump = 2;

struct ReporterArguments : crash::ReporterModuleWords {
  std::wstring program;
  // Everything after the module's own arguments, unchanged: the host's
  // extra parameters.
  std::wstring rest;
};

// One argument from `pos`: a quoted run without its quotes, or a run up to
// the next space. `pos` ends after it.
std::wstring NextToken(const std::wstring& line, size_t& pos) {
  if (pos < line.size() && line[pos] == L'"') {
    size_t close = line.find(L'"', pos + 1);
    if (close == std::wstring::npos) close = line.size();
    std::wstring token = line.substr(pos + 1, close - pos - 1);
    pos = close < line.size() ? close + 1 : close;
    return token;
  }
  size_t end = line.find(L' ', pos);
  if (end == std::wstring::npos) end = line.size();
  std::wstring token = line.substr(pos, end - pos);
  pos = end;
  return token;
}

// The module puts "CMD", then pid=, version= and "dmpfile=PATH" in this
// order, then the extra parameters as they were given.
ReporterArguments ParseReporterCommandLine(const std::wstring& line) {
  ReporterArguments args;
  size_t pos = 0;
  args.program = NextToken(line, pos);
  while (pos < line.size()) {
    size_t start = line.find_first_not_of(L' ', pos);
    if (start == std::wstring::npos) break;
    size_t after = start;
    const std::wstring token = NextToken(line, after);
    if (crash::ReadModuleWord(token, args) != crash::ModuleWordRead::kTaken) {
      args.rest = line.substr(start);
      break;
    }
    pos = after;
  }
  return args;
}

std::string Piece(bool present, const std::wstring& value) {
  return present ? Utf8(value) : std::string("(missing)");
}

// `dump_readable` tells whether the named dump could be read.
std::string ComposeReport(const std::wstring& line, const ReporterArguments& args,
                          bool& dump_readable) {
  dump_readable = false;
  std::string text;
  text += "sample_reporter: started with the command line\n";
  text += "  [" + Utf8(line) + "]\n";
  text += "program: " + Utf8(args.program) + "\n";
  text += "pid=" + Piece(args.has_pid, args.pid) + "\n";
  text += "version=" + Piece(args.has_version, args.version) + "\n";
  text += "dmpfile=" + Piece(args.has_dump, args.dump_path) + "\n";
  text += "rest: [" + Utf8(args.rest) + "]\n";
  if (!args.has_dump) return text;

  std::wstring error;
  std::optional<crash::dump_reading::MinidumpFile> dump =
      crash::dump_reading::MinidumpFile::Open(args.dump_path.c_str(), &error);
  if (!dump) return text + "dump: unreadable: " + Utf8(error) + "\n";
  dump_readable = true;
  return text + "dump:\n" + crash::dump_reading::FormatSummary(*dump);
}

void WriteReportFile(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "sample_reporter: cannot write %s (error %lu)\n", Utf8(path).c_str(),
                 GetLastError());
    return;
  }
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

constexpr char kUsage[] =
    "usage: sample_reporter  pid=PID version=VID \"dmpfile=DUMP\" [PARA]\n"
    "\n"
    "The bug reporter scripts/demo names as CMD: prints the command line the\n"
    "module started it with, the pieces it finds in it and an account of the\n"
    "dump, and writes the same text beside the dump (DUMP.report.txt).\n"
    "\n"
    "Exit codes: 0 reported; 1 no dmpfile argument; 2 the dump is unreadable.\n";

bool AsksForHelp(const ReporterArguments& args) {
  if (args.has_dump || args.has_pid || args.has_version) return false;
  const std::wstring& rest = args.rest;
  const size_t start = rest.find_first_not_of(L' ');
  const size_t end = rest.find_last_not_of(L' ');
  if (start == std::wstring::npos) return false;
  const std::wstring word = rest.substr(start, end - start + 1);
  return word == L"--help" || word == L"-h" || word == L"/?";
}

int main() {
  std::wstring line = GetCommandLineW();
  ReporterArguments args = ParseReporterCommandLine(line);
  if (AsksForHelp(args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  bool dump_readable = false;
  std::string report = ComposeReport(line, args, dump_readable);
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  if (!args.has_dump) return kExitNoDumpArgument;
  WriteReportFile(args.dump_path + kReportSuffix, report);
  return dump_readable ? 0 : kExitUnreadableDump;
}
