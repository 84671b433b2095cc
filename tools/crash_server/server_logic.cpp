/*
 * Takes the server's decisions from values the caller has already measured: elapsed milliseconds,
 * process state, the host's table, argument lists. The timing questions share two bounds: the
 * host's whole wait of 15000 ms, and a dump budget of 14000 ms that keeps 1000 ms back for the
 * answer. RecentDumpTimes supplies the dump time that CanServeInTime and TurnWaitBound expect,
 * with 0 standing for "not known". The parsers read digits under a fixed ceiling, and their
 * results count only when they return true.
 */
#include "server_logic.h"

#include <cstring>
#include <cwchar>

namespace crash {
namespace server {

HandlerInfoStream MakeServerHandlerInfo(DWORD requester_thread_id) {
  return HandlerInfoStream{kRequesterThreadValid, 0, requester_thread_id};
}

bool ComposeServerDumpPath(const ClientInfoEntry* entries, int32_t count, const SYSTEMTIME& utc,
                           wchar_t (&out)[kPathUnits]) {
  out[0] = L'\0';
  const wchar_t* dir = FindClientValue(entries, count, kDmpDirName);
  if (!IsAbsoluteDrivePath(dir)) return false;
  // ComposeDumpPath wants a buffer for the id as well; only the path is of use here, so the id is
  // dropped on return.
  wchar_t dump_id[kDumpIdUnits];
  return ComposeDumpPath(dir, entries, count, utc, dump_id, out);
}

bool IsServableReporter(const wchar_t* cmd) {
  // Null and empty both pass as "no reporter", so a true result does not mean there is something
  // to start: Session::ServeDump tests for an empty CMD first.
  return cmd == nullptr || cmd[0] == L'\0' || IsAbsoluteDrivePath(cmd);
}

HostWait JudgeHostWait(bool process_ended, DWORD waited_ms) {
  // The end is judged before the time: a host that ended and whose request is 20000 ms old is
  // reported as ended, not as out of time.
  if (process_ended) return HostWait::kEnded;
  if (waited_ms >= kServerDumpTimeoutMs) return HostWait::kWaitRanOut;
  return HostWait::kWaits;
}

namespace {

// The part of a host's wait that a dump may use.
constexpr DWORD kDumpBudgetMs = kServerDumpTimeoutMs - kDumpAnswerReserveMs;

}  // namespace

// With 5 dumps ahead, 4 writers, 3000 ms a dump and 2000 ms waited, rounds is (5 + 4) / 4 = 2 and
// needed is 6000, within the 12000 left: true. At 7000 ms a dump, needed is 14000: false.
bool CanServeInTime(LONG ahead, int writers, DWORD dump_ms, DWORD waited_ms) {
  // Also keeps the unsigned subtraction in the last line from wrapping round to a huge remainder.
  if (waited_ms >= kDumpBudgetMs) return false;
  if (writers < 1) return false;
  // Rounds of `writers` dumps, this one's included.
  const uint64_t rounds = (static_cast<uint64_t>(ahead < 0 ? 0 : ahead) + writers) / writers;
  const uint64_t needed = rounds * dump_ms;
  return needed <= kDumpBudgetMs - waited_ms;
}

// After 2000 ms waited and with a dump of 3000 ms, 14000 - 5000 = 9000 ms may go on waiting for a
// turn. The sum is made in 64 bits, so two large DWORDs cannot wrap into a small one.
DWORD TurnWaitBound(DWORD dump_ms, DWORD waited_ms) {
  const uint64_t used = static_cast<uint64_t>(waited_ms) + dump_ms;
  return used >= kDumpBudgetMs ? 0 : static_cast<DWORD>(kDumpBudgetMs - used);
}

DWORD HostWaitLeft(DWORD waited_ms) {
  // Measured against the whole wait, not the dump budget: at 14500 ms waited this still gives 500,
  // where TurnWaitBound gives 0.
  return waited_ms >= kServerDumpTimeoutMs ? 0 : kServerDumpTimeoutMs - waited_ms;
}

namespace {

// A handle value in decimal: digits only, nonzero, within 32 bits.
bool ParseHandleValue(const wchar_t* text, HANDLE& out) {
  if (text == nullptr || text[0] == L'\0') return false;
  uint64_t value = 0;
  for (const wchar_t* unit = text; *unit != L'\0'; ++unit) {
    if (*unit < L'0' || *unit > L'9') return false;
    value = value * 10 + static_cast<uint64_t>(*unit - L'0');
    // Tested after each digit, so the value multiplied next is at most 32 bits wide and the
    // product fits in 64, however long the text is. 4294967295 passes, 4294967296 does not.
    if (value > 0xFFFFFFFFu) return false;
  }
  if (value == 0) return false;
  out = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  return true;
}

}  // namespace

bool ParseWriterArguments(int argc, const wchar_t* const* argv, WriterArguments& out) {
  out = WriterArguments();
  if (argc != 6 || !TextEquals(argv[1], L"--writer")) return false;
  // Filled apart from `out`, so that a bad third value does not leave the caller with two handles
  // set: on failure all four stay null.
  WriterArguments parsed;
  // The order is a contract with WriterProcess::Start, which appends section, job event, done
  // event and server in this sequence.
  if (!ParseHandleValue(argv[2], parsed.section) || !ParseHandleValue(argv[3], parsed.job_event) ||
      !ParseHandleValue(argv[4], parsed.done_event) || !ParseHandleValue(argv[5], parsed.server)) {
    return false;
  }
  out = parsed;
  return true;
}

// A ring of kKept slots: the ninth time overwrites the first, and count_ stays at 8. No lock is
// taken here, so an owner shared by threads must serialize the calls.
void RecentDumpTimes::Add(DWORD ms) {
  times_[next_] = ms;
  next_ = (next_ + 1) % kKept;
  if (count_ < kKept) ++count_;
}

DWORD RecentDumpTimes::Fastest() const {
  if (count_ < kEnoughToJudge) return 0;
  DWORD fastest = times_[0];
  // Slots fill from index 0, so the first count_ are valid both before and after the ring wraps.
  // Times of 900, 400 and 500 give 400.
  for (size_t i = 1; i < count_; ++i) fastest = times_[i] < fastest ? times_[i] : fastest;
  return fastest;
}

const wchar_t* DescribeHostWait(HostWait wait) {
  switch (wait) {
    case HostWait::kWaits:
      return L"it still waits";
    case HostWait::kEnded:
      return L"it ended";
    case HostWait::kWaitRanOut:
      static_assert(kServerDumpTimeoutMs == 15000, "the words below");
      return L"its 15000 ms wait ran out";
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when an enumerator is added without words.
  return L"";
}

namespace {

constexpr uint64_t kMaxDumpsLimit = 1000000;
constexpr uint64_t kMaxMegabytesLimit = 1024 * 1024;

// A whole decimal number from 1 to `limit`, digits only.
bool ParseLimit(const wchar_t* text, uint64_t limit, uint64_t& out) {
  if (text == nullptr || text[0] == L'\0') return false;
  uint64_t value = 0;
  for (const wchar_t* unit = text; *unit != L'\0'; ++unit) {
    if (*unit < L'0' || *unit > L'9') return false;
    value = value * 10 + static_cast<uint64_t>(*unit - L'0');
    // Stopping at the first excess keeps `value` far from overflow. `out` is written only on
    // success.
    if (value > limit) return false;
  }
  if (value == 0) return false;
  out = value;
  return true;
}

}  // namespace

bool ParseServerArguments(int argc, const wchar_t* const* argv, ServerOptions& out) {
  // Starts from the defaults, but a later bad argument leaves the options read before it in place:
  // use `out` only after true. No arguments at all is valid, and a repeated option takes its last
  // value.
  out = ServerOptions();
  uint64_t number = 0;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* arg = argv[i];
    if (TextEquals(arg, L"--help") || TextEquals(arg, L"-h") || TextEquals(arg, L"/?")) {
      // Parsing goes on after a help switch, so an unknown argument behind it still makes the
      // whole line fail.
      out.help = true;
    } else if (TextEquals(arg, L"--once")) {
      out.once = true;
    } else if (TextEquals(arg, L"--ready-event") && i + 1 < argc && argv[i + 1][0] != L'\0') {
      // Keeps a pointer into argv, which must outlive the options. The next argument is taken as
      // the name whatever it looks like, even "--once".
      out.ready_event = argv[++i];
    } else if (TextEquals(arg, L"--max-dumps") && i + 1 < argc &&
               ParseLimit(argv[i + 1], kMaxDumpsLimit, number)) {
      // The cast loses nothing: ParseLimit has held the number to 1000000.
      out.retention.max_dumps = static_cast<uint32_t>(number);
      ++i;
    } else if (TextEquals(arg, L"--max-mb") && i + 1 < argc &&
               ParseLimit(argv[i + 1], kMaxMegabytesLimit, number)) {
      out.retention.max_bytes = number * kBytesPerMegabyte;
      ++i;
    } else {
      // An option whose value is absent or out of range fails its own condition above and ends
      // here like an unknown one.
      return false;
    }
  }
  return true;
}

// The figures in this text are typed by hand: four writers, 8 s, 15 s and the exit codes repeat
// constants from the header, and nothing at build time ties them together. Change both at once.
const char kUsageText[] =
    "usage: crash_server [--once] [--ready-event NAME] [--max-dumps N] [--max-mb M]\n"
    "                    [--help]\n"
    "\n"
    "Serves the crash-handling module's hosts on the pipe \\\\.\\pipe\\kx\\dorvi.\n"
    "Every host that initialises the module while this server runs registers\n"
    "with it and leaves its dumps to it. When a registered host crashes (or\n"
    "reports an invalid parameter or a pure virtual call), the server writes\n"
    "the host's minidump into the host's DMPDIR as PID_VID_<UTC time>.dmp,\n"
    "creating missing directories, and then starts the host's bug reporter\n"
    "(CMD) with the same command line an in-process dump would give it.\n"
    "\n"
    "It writes up to four dumps at once, each in a writer process of its own\n"
    "(crash_server.exe started again with --writer and the handles it is\n"
    "given; they end with the server). A dump whose writer process ends, or\n"
    "makes no progress for 8 s, is written by the server itself.\n"
    "\n"
    "Only hosts of this server's own user account on this machine are served.\n"
    "A second server, or any other program that already holds the pipe name,\n"
    "makes this one refuse to start.\n"
    "\n"
    "One line goes to the standard error stream for every registration, dump\n"
    "(with its path), bug-reporter start and failure. The server runs until\n"
    "Ctrl+C or until its console closes. A stop lets the dumps in progress\n"
    "finish (up to 15 s); a dump is named .tmp until it is whole.\n"
    "\n"
    "  --once               exit after the first dump request has been handled\n"
    "  --ready-event NAME   set the existing named event NAME once the pipe is\n"
    "                       served (for scripts and tests that start the server)\n"
    "  --max-dumps N        keep at most N dumps in each DMPDIR (default 10)\n"
    "  --max-mb M           keep at most M MiB of dumps in each DMPDIR (default\n"
    "                       100); after each dump the oldest of the host's\n"
    "                       product's own dumps (PID_VID_<time>.dmp) go first,\n"
    "                       with their sidecar files, never the dump just\n"
    "                       written, a link, a young or an open one\n"
    "  --help               show this text\n"
    "\n"
    "Exit codes: 0 stopped (or, with --once, the dump was written); 1 with\n"
    "--once, the dump failed; 2 bad arguments; 3 the pipe name is already\n"
    "served; 4 the server could not start.\n";

}  // namespace server
}  // namespace crash
