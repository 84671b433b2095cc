// The crash server client: registration over the named pipe at set-up, and
// event-driven dump requests at crash time.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <cstddef>
#include <cstdint>

#include "records/assertion_info.h"
#include "records/client_info.h"
#include "server_client/account.h"
#include "server_client/wire.h"
#include "win/win.h"

namespace crash {

constexpr DWORD kPipeBusyWaitMs = 2000;
constexpr int kPipeOpenAttempts = 2;
constexpr DWORD kRegistrationStepTimeoutMs = 2000;
constexpr DWORD kServerDumpTimeoutMs = 15000;
constexpr DWORD kPipeAccess = FILE_READ_DATA | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kPipeOpenFlags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
static_assert(kPipeAccess == 0x103, "pipe access");
static_assert(kPipeOpenFlags == 0x110000, "pipe quality of service");

class CrashServerClient {
 public:
  CrashServerClient(const ClientInfoTable* table, MINIDUMP_TYPE minidump_flags);
  ~CrashServerClient();
  CrashServerClient(const CrashServerClient&) = delete;
  CrashServerClient& operator=(const CrashServerClient&) = delete;

  // A connected pipe in message-read mode, open for overlapped I/O, or
  // none.
  UniqueHandle OpenServerPipe();
  // One request, one reply, one confirmation; true when now registered.
  // Only a server of the host's own account (or LocalSystem) is talked to,
  // each step gives up after kRegistrationStepTimeoutMs, and a reply whose
  // handles are not this process's own is refused. No thread is involved,
  // so this works under the loader lock too. The reply's handles are the
  // server's until the confirmation is written: on any failure before,
  // the server closes them, and this client never does.
  bool RegisterWithServer(HANDLE pipe);
  // Crash time: fills the registered fields, signals the server and waits
  // up to kServerDumpTimeoutMs. Allocates nothing, takes no lock.
  bool RequestServerDump(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion);

  // Registered: holding the three handles a server's reply gave.
  bool IsRegistered() const { return request_event_ && done_event_ && liveness_handle_; }

  // What a registration leaves: from here on the client owns the three
  // handles (closed in this order at destruction) and names the server.
  void TakeRegistration(UniqueHandle request_event, UniqueHandle done_event,
                        UniqueHandle liveness_handle, uint32_t server_id);

  // The RegisterRequest this client sends, for a process of `process_id`.
  PipeMessage MakeRegisterRequest(DWORD process_id) const;

  // The fields the server reads from this process at a crash, by the
  // addresses the registration gave it.
  struct CrashFields {
    DWORD thread_id = 0;
    EXCEPTION_POINTERS* exception = nullptr;
    AssertionInfo assertion = {};
  };
  const CrashFields& crash_fields() const { return crash_; }

  const wchar_t* pipe_name() const { return pipe_name_; }
  const ClientInfoTable& client_info() const { return client_info_; }
  uint32_t server_id() const { return server_id_; }

 private:
  const wchar_t* pipe_name_;
  ClientInfoTable client_info_;
  MINIDUMP_TYPE minidump_flags_;
  UniqueHandle request_event_;
  UniqueHandle done_event_;
  UniqueHandle liveness_handle_;
  uint32_t server_id_ = 0;
  // The server holds the addresses of these, so a client never moves.
  CrashFields crash_;
};

}  // namespace crash
