// The crash server client: registration over the named pipe at set-up, and
// event-driven dump requests at crash time.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <cstddef>
#include <cstdint>

#include "handler/assertion_info.h"
#include "module/module.h"
#include "win/win.h"

namespace crash {

constexpr wchar_t kServerPipeName[] = L"\\\\.\\pipe\\kx\\dorvi";
constexpr DWORD kPipeBusyWaitMs = 2000;
constexpr int kPipeOpenAttempts = 2;
constexpr DWORD kRegistrationStepTimeoutMs = 2000;
constexpr DWORD kServerDumpTimeoutMs = 15000;
constexpr DWORD kPipeAccess = FILE_READ_DATA | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kPipeOpenFlags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
static_assert(kPipeAccess == 0x103, "pipe access");
static_assert(kPipeOpenFlags == 0x110000, "pipe quality of service");

enum PipeMessageKind : uint32_t {
  kRegisterRequest = 1,
  kRegisterReply = 2,
  kRegisterConfirm = 3,
};

// The wire record of the registration exchange: eleven little-endian
// 32-bit fields; addresses and handles are the client's own.
struct PipeMessage {
  uint32_t kind;
  uint32_t peer_id;
  uint32_t minidump_flags;
  uint32_t thread_id_address;
  uint32_t exception_address;
  uint32_t assertion_address;
  uint32_t info_entries_address;
  uint32_t info_entry_count;
  uint32_t request_event;
  uint32_t done_event;
  uint32_t liveness_handle;
};
static_assert(sizeof(PipeMessage) == 44, "wire record");
static_assert(offsetof(PipeMessage, peer_id) == 4, "wire record");
static_assert(offsetof(PipeMessage, thread_id_address) == 12, "wire record");
static_assert(offsetof(PipeMessage, info_entry_count) == 28, "wire record");
static_assert(offsetof(PipeMessage, request_event) == 32, "wire record");
static_assert(offsetof(PipeMessage, liveness_handle) == 40, "wire record");

// Kind 2 with a nonzero peer id and three nonzero, distinct handles: the
// client closes each of them once, so one value named twice would close a
// handle that is no longer the server's. Values with the top bit set are
// pseudo handles (the current process or thread), never a server's gift.
bool IsWellFormedReply(const PipeMessage& reply);

// Kind 3 and forty zero bytes.
PipeMessage MakeRegisterConfirm();

// The account (user SID) a process runs under, held in place: a TOKEN_USER
// with room for the largest SID, so that no allocation is needed.
struct ProcessAccount {
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid; }
};

// The account of `process` (opened with PROCESS_QUERY_INFORMATION or
// PROCESS_QUERY_LIMITED_INFORMATION); false when its token cannot be read.
bool QueryProcessAccount(HANDLE process, ProcessAccount& out);

// Whether a client running as `own` may hand its memory's addresses to a
// pipe server running as `server`, and close the handles it names: only the
// same account or LocalSystem. Anyone can create a pipe of that name first.
bool IsTrustedServerAccount(PSID server, PSID own);

class CrashServerClient {
 public:
  CrashServerClient(const ClientInfoTable* table, MINIDUMP_TYPE minidump_flags);
  ~CrashServerClient();
  CrashServerClient(const CrashServerClient&) = delete;
  CrashServerClient& operator=(const CrashServerClient&) = delete;

  // A connected pipe in message-read mode, or null. The caller closes it.
  HANDLE OpenServerPipe();
  // One request, one reply, one confirmation; true when now registered.
  // Only a server of the host's own account (or LocalSystem) is talked to,
  // each step gives up after kRegistrationStepTimeoutMs, and a reply whose
  // handles are not this process's own is refused.
  bool RegisterWithServer(HANDLE pipe);
  // Crash time: fills the registered fields, signals the server and waits
  // up to kServerDumpTimeoutMs. Allocates nothing, takes no lock.
  bool RequestServerDump(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion);

  bool IsRegistered() const { return static_cast<bool>(request_event); }

  // The RegisterRequest this client sends, for a process of `process_id`.
  PipeMessage MakeRegisterRequest(DWORD process_id) const;

  // Fields, in the order of the design. The server holds the addresses of
  // the three crash_* fields, so a client never moves.
  const wchar_t* pipe_name;
  ClientInfoTable client_info;
  MINIDUMP_TYPE minidump_flags;
  // Received at registration and owned; closed in this order at destruction.
  UniqueHandle request_event;
  UniqueHandle done_event;
  UniqueHandle liveness_handle;
  uint32_t server_id;
  DWORD crash_thread_id;
  EXCEPTION_POINTERS* crash_exception;
  AssertionInfo crash_assertion;
};

}  // namespace crash
