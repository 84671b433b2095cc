// The crash server's own decisions, apart from the pipe and the processes
// they are applied to: its bounds and exit codes, how its dumps are named
// and described, and its command line.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <cstdint>

#include "dump/dump_name.h"
#include "dump/dump_retention.h"
#include "dump/dump_writer.h"
#include "server_client/server_client.h"

namespace crash {
namespace server {

// Listening instances at any one time; a registration in progress holds an
// instance of its own, so this many hosts can connect at once. Fifty hosts
// starting together found four taken now and then.
constexpr int kListenerCount = 16;
// Dumps written at once, each by a writer process of its own: the system's
// writer is not safe for several threads at once. Measured here (bench/
// writer_bench.cpp), four writers dump a storm about 1.8 times as fast as
// one, and eight no faster than four.
constexpr int kWriters = 4;
// Hosts served at once; more are refused and fall back to in-process mode.
constexpr LONG kMaxSessions = 256;
constexpr DWORD kPipeBufferBytes = 4096;
constexpr DWORD kRequestReadTimeoutMs = 2000;
// How often a session looks whether its host has torn its registration down.
constexpr DWORD kSessionPollMs = 250;
constexpr DWORD kReplyWriteTimeoutMs = 2000;
// Longer than the client's own bound on writing it, so that a confirmation
// the client counts as sent is always seen here.
constexpr DWORD kConfirmReadTimeoutMs = kRegistrationStepTimeoutMs + 3000;
// Rights each duplicated handle gives the client, and no more.
constexpr DWORD kClientRequestEventAccess = EVENT_MODIFY_STATE;
constexpr DWORD kClientDoneEventAccess = EVENT_MODIFY_STATE | SYNCHRONIZE;
constexpr DWORD kClientLivenessAccess = SYNCHRONIZE;
constexpr DWORD kClientProcessAccess =
    PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE | SYNCHRONIZE;

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitDumpFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPipeTaken = 3;
constexpr int kExitStartFailed = 4;

// The writer is a thread of the server, not of the dumped process, so only
// the requester's id is valid.
HandlerInfoStream MakeServerHandlerInfo(DWORD requester_thread_id);

// The server's dump path for a table it read from a host: the one dump
// name, in the table's "DMPDIR" (checked anew, since the crash may have
// written over the table), at the time of the dump. False, and `out` empty,
// when that directory is not an absolute drive path or the path does not fit.
bool ComposeServerDumpPath(const ClientInfoEntry* entries, int32_t count, const SYSTEMTIME& utc,
                           wchar_t (&out)[kPathUnits]);

// Whether the server may start a host's bug reporter: none (empty), or one
// named by an absolute drive path. A relative one would be looked for from
// the server's own directory, current directory and PATH, not the host's,
// and so could start another program than the host would; such a host is
// not registered (it starts its reporter itself), and a CMD that became
// relative after the registration starts nothing.
bool IsServableReporter(const wchar_t* cmd);

// Whether a host that asked for a dump still waits for it: it waits up to
// kServerDumpTimeoutMs from its request and no longer once it ended.
enum class HostWait { kWaits, kEnded, kWaitRanOut };
HostWait JudgeHostWait(bool process_ended, DWORD waited_ms);
// Words for the log: "it ended", "its 15000 ms wait ran out".
const wchar_t* DescribeHostWait(HostWait wait);

// What a dump turn must leave of the host's wait after the dump itself:
// the file's check and rename, and the answer reaching the host.
constexpr DWORD kDumpAnswerReserveMs = 1000;

// Whether the dump of a host that has waited `waited_ms` can still end
// within its wait when `ahead` dumps come before it, `writers` write at
// once and a dump takes about `dump_ms` (0: not known yet, counted as no
// time). One that cannot is told so at once, so that it need not wait in
// vain.
bool CanServeInTime(LONG ahead, int writers, DWORD dump_ms, DWORD waited_ms);

// How long a host that has waited `waited_ms` may wait for its turn at the
// writer: what is left of its wait after a dump of `dump_ms` and the
// answer's reserve; 0 when nothing is.
DWORD TurnWaitBound(DWORD dump_ms, DWORD waited_ms);

// A writer process whose dump made no progress for this long (no callback
// of the system's writer, no processor time spent) is stuck: it is ended and
// the server writes the dump itself while its host still waits. In storms of
// 100 and 200 hosts a dump has taken 21 s, gone more than 5 s without a
// callback, and once 5 s without either (a writer starved by the Wine
// server), so a slow dump is not a stuck one.
constexpr DWORD kWriterStallMs = 8000;

// What is left of the wait of a host that has waited `waited_ms`: how long
// its dump may still take; 0 once its wait ran out.
DWORD HostWaitLeft(DWORD waited_ms);

// The writer mode's arguments: the handle values it inherited.
struct WriterArguments {
  HANDLE section = nullptr;
  HANDLE job_event = nullptr;
  HANDLE done_event = nullptr;
  HANDLE server = nullptr;
};

// "--writer SECTION JOB DONE SERVER": four nonzero handle values in
// decimal, as the server starts its writer processes; false for anything
// else.
bool ParseWriterArguments(int argc, const wchar_t* const* argv, WriterArguments& out);

// The fastest of the last few dumps' times: what a turn is judged by. A
// host turned away loses the server's dump, so the judgement is the
// hopeful one, and made only from a few dumps: the first ones, with cold
// caches, have taken twice as long as the rest.
class RecentDumpTimes {
 public:
  void Add(DWORD ms);
  // 0 (nothing known, nobody turned away) until kEnoughToJudge were added.
  DWORD Fastest() const;

  static constexpr size_t kEnoughToJudge = 3;

 private:
  static constexpr size_t kKept = 8;
  DWORD times_[kKept] = {};
  size_t count_ = 0;
  size_t next_ = 0;
};

// How long a stop waits for the sessions: a dump in progress may take as
// long as its host waits for it.
constexpr DWORD kStopWaitMs = kServerDumpTimeoutMs;

struct ServerOptions {
  bool help = false;
  bool once = false;
  const wchar_t* ready_event = nullptr;
  // Kept in every DMPDIR the server writes into, so that a host crashing
  // in a loop cannot fill a disk.
  RetentionLimits retention;
};

// False for an unknown argument, --ready-event without a name, or
// --max-dumps / --max-mb without a whole number of at least 1.
bool ParseServerArguments(int argc, const wchar_t* const* argv, ServerOptions& out);

extern const char kUsageText[];

}  // namespace server
}  // namespace crash
