// crash_reporter: the bug reporter a host names as CMD. It uploads the dump
// it was started for to a crash-collection service as multipart/form-data,
// retries a service that is away, leaves what it could not send pending for
// its next start, and keeps the dump folder within its limits.
//
//   "crash_reporter.exe"  pid=PID version=VID "dmpfile=DUMP" [SETTING ...]
//   crash_reporter.exe --flush DIR url=URL [pid=PID] [SETTING ...]
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "reporter_log.h"
#include "reporter_run.h"
#include "reporter_settings.h"
#include "upload_form.h"

namespace {

using namespace crash;
using namespace crash::reporter;

// Printed on standard output for --help and on standard error after a usage error. It is plain
// text that nothing checks against the code: the defaults, limits and exit codes quoted in it have
// to be changed by hand together with the values they describe.
constexpr char kUsage[] =
    "usage: crash_reporter \"dmpfile=DUMP\" [pid=PID] [version=VID] [SETTING ...] [--verbose]\n"
    "       crash_reporter --flush DIR url=URL [pid=PID] [SETTING ...] [--verbose]\n"
    "\n"
    "Uploads a minidump to a crash-collection service (HTTP POST, multipart/form-data:\n"
    "the dump as upload_file_minidump, text parts product, version, pid and every\n"
    "annotation, the dump's own annotations, its attached files as file parts),\n"
    "retries a service that is away (3 tries, 5 s and then 20 s apart),\n"
    "leaves a dump it could not send pending (DUMP.pending) for its next start, and\n"
    "then removes the oldest of its product's dumps (PID_VID_<time>.dmp) beyond the\n"
    "limits, never a link, a young or an open one. A host names it as\n"
    "the crash module's CMD and puts the settings into PARA. Each action is logged\n"
    "to crash_reporter.log in the dump's folder.\n"
    "\n"
    "settings (key=value words):\n"
    "  url=URL            the service's upload address (http:// or https://)\n"
    "  product=NAME       sent as product (default: this program's name)\n"
    "  max-dumps=N        keep at most N dumps in the folder (default 10)\n"
    "  max-mb=M           keep at most M MB of dumps in the folder (default 100)\n"
    "  max-age-days=D     remove dumps older than D days (default 30; 0: no age limit)\n"
    "  keep-uploaded=1    keep a dump after the service accepted it (default: remove it)\n"
    "  gzip=0             send the body plain (default: gzip, Content-Encoding: gzip)\n"
    "  max-uploads-per-day=N  send at most N dumps of the product in 24 hours; the rest\n"
    "                     stay pending for a later start (default 10; 0: no limit)\n"
    "  consent=MODE       always (default): send; never: keep the dump, marked\n"
    "                     declined; ask: a window asks the user first (no answer\n"
    "                     in 10 minutes, or no desktop: the dump stays pending)\n"
    "  settings=FILE      read more settings from FILE, one a line (# comments); the\n"
    "                     command line's own win\n"
    "  timeout-ms=T       bound of each of resolve, connect, send and receive\n"
    "                     (default 10000, 10000, 30000, 30000); each try has one\n"
    "                     deadline: their sum, plus 1 s per 64 KiB of body\n"
    "  any other key=value is sent with the dump as an annotation\n"
    "\n"
    "options:\n"
    "  --flush DIR        send DIR's pending dumps marked for url= (with pid=, also\n"
    "                     that product's marked for none), oldest first, then\n"
    "                     apply the limits to pid='s dumps\n"
    "  --verbose          also print each log line, and the upload's progress\n"
    "  --help             this text\n"
    "\n"
    "exit codes: 0 delivered (--flush: nothing left pending), 1 no dump, 2 usage,\n"
    "3 left pending, 4 rejected by the service (4xx, or a redirect, never followed),\n"
    "5 no url= given, 6 declined (consent), 7 no answer to the consent window: left\n"
    "pending, 8 over max-uploads-per-day: left pending\n";

// The product name used when the settings give none: the program's file name without its last
// extension. "crash_reporter.exe" gives "crash_reporter" and "tool.v2.exe" gives "tool.v2".
std::wstring OwnProduct() {
  wchar_t path[MAX_PATH] = {};
  // The length is 0 when the call fails. The path is then empty, and the fixed name at the end is
  // returned.
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = FileNameOf(std::wstring(path, length));
  const size_t dot = name.find_last_of(L'.');
  // A dot in first place is no extension: cutting there would leave an empty name.
  if (dot != std::wstring::npos && dot > 0) name.erase(dot);
  return name.empty() ? L"crash_reporter" : name;
}

// --stats (for scripts/bench): the body sent last and the peak working set.
void PrintStats(uint64_t peak_at_start, const UploadStats& stats) {
  // Mebibytes, to match the mib_per_s label: 10485760 bytes sent in 2 s print as 5.0.
  const double megabytes = static_cast<double>(stats.body_bytes) / (1024.0 * 1024.0);
  // The casts make each argument the type that %llu expects, since a variadic call converts
  // nothing by itself. A run that sent nothing has 0 seconds and prints a rate of 0.0 instead of
  // dividing by it.
  std::printf("stats: body_bytes=%llu seconds=%.3f mib_per_s=%.1f peak_working_set_start=%llu "
              "peak_working_set_sent=%llu peak_working_set=%llu\n",
              static_cast<unsigned long long>(stats.body_bytes), stats.seconds,
              stats.seconds > 0 ? megabytes / stats.seconds : 0.0,
              static_cast<unsigned long long>(peak_at_start),
              static_cast<unsigned long long>(stats.peak_working_set_sent),
              static_cast<unsigned long long>(PeakWorkingSet()));
  std::fflush(stdout);
}

}  // namespace

// The runtime splits the command line by the Windows rules (quotes,
// backslashes before a quote), as CommandLineToArgvW does, without
// shell32.dll, whose load alone would double the reporter's memory.
int wmain(int argc, wchar_t** argv) {
  // Taken before anything else is allocated, so that the stats can tell the process's own start
  // from what the upload added.
  const uint64_t peak_at_start = PeakWorkingSet();
  std::vector<std::wstring> words;
  // Starts at 1, since argv[0] is the program and not a setting.
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);

  // A settings file lets a host give more than PARA's 255 units hold.
  std::vector<std::wstring> file_words;
  std::wstring file_problem;
  // The command line is searched for the settings file before the real parse, because
  // ParseSettings needs the words of both sources at once.
  const std::wstring settings_file = SettingsFileOf(words);
  if (!settings_file.empty()) {
    std::wstring text;
    // A file that cannot be read does not end the run: file_words stays empty, and the reason goes
    // into the log below.
    if (ReadSettingsFile(settings_file, text, file_problem)) file_words = SettingsFileWords(text);
  }
  // The two sources stay separate arguments, so that a word on the command line can win over the
  // same setting from the file.
  Settings settings = ParseSettings(file_words, words, OwnProduct());
  if (!file_problem.empty()) {
    // Put in front, so that the log names the unread file before any problem that may follow from
    // its missing settings.
    settings.problems.insert(settings.problems.begin(),
                             L"settings file " + settings_file + L": " + file_problem);
  }
  // Asked before the usage error, so that --help prints the text and exits with success even
  // beside words that are wrong.
  if (settings.mode == Mode::kHelp) {
    std::fputs(kUsage, stdout);
    return kExitDelivered;
  }
  if (!settings.usage_error.empty()) {
    std::fprintf(stderr, "crash_reporter: %s\n%s", Utf8(settings.usage_error).c_str(), kUsage);
    return kExitUsage;
  }

  // Stays all zero when no upload is tried, and PrintStats copes with that.
  UploadStats stats;
  int code = kExitDelivered;
  if (settings.mode == Mode::kFlush) {
    // The log lies in the folder being worked on, so reporters started for the same folder share
    // one file.
    ReporterLog log(settings.flush_dir + L"\\" + kLogName, settings.verbose);
    code = RunFlush(settings, log, stats);
  } else if (!settings.has_dump) {
    // Without a dump there is no folder to log to, and the empty path sends the lines to standard
    // error.
    ReporterLog log(L"", settings.verbose);
    // The other two branches get these lines from LogStart, which is not called here.
    for (const std::wstring& problem : settings.problems) log.Write("setting " + Utf8(EscapeLogValue(problem)));
    log.Write("no dmpfile= given; nothing to send");
    code = kExitNoDump;
  } else {
    ReporterLog log(FolderOf(settings.dump_path) + L"\\" + kLogName, settings.verbose);
    code = RunForDump(settings, log, stats);
  }
  // Reached by the three working branches alone, after their log has been closed; help and usage
  // errors return earlier.
  if (settings.stats) PrintStats(peak_at_start, stats);
  return code;
}
