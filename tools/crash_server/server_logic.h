// The crash server's decisions, apart from the pipe and the processes they
// are applied to: which messages and accounts it accepts, what it reads out
// of a client, and how the dump is named and described.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <cstdint>

#include "dump/dump.h"
#include "handler/assertion_info.h"
#include "module/module.h"
#include "server_client/server_client.h"

namespace crash {
namespace server {

// More client information than any host of this module sends; a bigger
// count is refused rather than read.
constexpr uint32_t kMaxClientInfoEntries = 64;
// Listening instances at any one time; a registration in progress holds an
// instance of its own, so this many hosts can connect at once. Fifty hosts
// starting together found four taken now and then.
constexpr int kListenerCount = 16;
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

// A RegisterRequest of exactly 44 bytes whose peer id is the process the
// pipe reports for its client, with the three crash-field addresses, a
// table of 1 to kMaxClientInfoEntries entries, dump flags the writer knows,
// and zero where the reply's handles go.
bool IsValidRegisterRequest(const PipeMessage& request, DWORD bytes, DWORD pipe_client_pid);

// Exactly the 44 bytes of MakeRegisterConfirm.
bool IsValidRegisterConfirm(const PipeMessage& confirm, DWORD bytes);

// The server starts the program a client's table names, so it serves only
// clients of its own account.
bool IsServableClientAccount(PSID client, PSID server);

PipeMessage MakeRegisterReply(DWORD server_pid, uint32_t request_event, uint32_t done_event,
                              uint32_t liveness_handle);

// Entries read from another process may lack their terminators: the last
// unit of every name and value becomes one.
void TerminateClientInfo(ClientInfoEntry* entries, uint32_t count);

// "DMPDIR\PID_VID_<dump id of utc>.dmp" from the table (last entry of a
// name wins). False, and `out` empty, without a non-empty "DMPDIR" or when
// the path would not fit.
bool ComposeServerDumpPath(const ClientInfoEntry* entries, uint32_t count, const SYSTEMTIME& utc,
                           wchar_t (&out)[kPathUnits]);

// A dump directory the server can write for a host: a drive letter, a colon
// and a backslash. Anything else would be taken against the server's own
// current directory, not the host's.
bool IsAbsoluteDrivePath(const wchar_t* dir);

// Dumps are named by the time they are written, to the millisecond: two
// hosts with the same "PID" and "VID" dumped in one millisecond would want
// one name, so the later one moves on to the next millisecond.
constexpr int kDumpNameAttempts = 1000;
SYSTEMTIME NextMillisecond(const SYSTEMTIME& utc);

// The writer is a thread of the server, not of the dumped process, so only
// the requester's id is valid.
HandlerInfoStream MakeServerHandlerInfo(DWORD requester_thread_id);

// A request describes a runtime error when its record's type is set.
bool CarriesAssertion(const AssertionInfo& record);

struct ServerOptions {
  bool help = false;
  bool once = false;
  const wchar_t* ready_event = nullptr;
};

// False for an unknown argument or --ready-event without a name.
bool ParseServerArguments(int argc, const wchar_t* const* argv, ServerOptions& out);

extern const char kUsageText[];

}  // namespace server
}  // namespace crash
