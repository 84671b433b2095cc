// The crash server client: registration at set-up, dump requests at crash
// time.
#include "server_client/server_client.h"

#include <cstring>
#include <utility>

#include "server_client/bounded_io.h"

namespace crash {

namespace {

HANDLE HandleFrom(uint32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

// The reply's handles are closed by this client later; each must be a live
// handle of this very process, and none may be the pipe itself (under any
// of its tagged values), which the handler closes right after the exchange.
bool AreOwnHandles(const PipeMessage& reply, HANDLE pipe) {
  const uint32_t handles[] = {reply.request_event, reply.done_event, reply.liveness_handle};
  for (uint32_t value : handles) {
    DWORD flags = 0;
    if (IsSameHandleValue(value, WireAddress(pipe)) ||
        !GetHandleInformation(HandleFrom(value), &flags)) {
      return false;
    }
  }
  return true;
}

// The pipe's server must run as this process's own account or as the system.
bool IsPipeServerTrusted(HANDLE pipe) {
  ULONG server_pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &server_pid) || server_pid == 0) return false;
  UniqueHandle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid));
  if (!server) return false;
  ProcessAccount server_account;
  ProcessAccount own_account;
  if (!QueryProcessAccount(server.Get(), server_account)) return false;
  if (!QueryProcessAccount(GetCurrentProcess(), own_account)) return false;
  return IsAcceptedPeerAccount(server_account.sid(), own_account.sid(), PeerRole::kServer);
}

}  // namespace

CrashServerClient::CrashServerClient(const ClientInfoTable* table, MINIDUMP_TYPE flags)
    : pipe_name_(kServerPipeName), client_info_{nullptr, 0}, minidump_flags_(flags) {
  if (table != nullptr) client_info_ = *table;
}

CrashServerClient::~CrashServerClient() {
  request_event_.Reset();
  done_event_.Reset();
  liveness_handle_.Reset();
}

void CrashServerClient::TakeRegistration(UniqueHandle request_event, UniqueHandle done_event,
                                         UniqueHandle liveness_handle, uint32_t server_id) {
  request_event_ = std::move(request_event);
  done_event_ = std::move(done_event);
  liveness_handle_ = std::move(liveness_handle);
  server_id_ = server_id;
}

UniqueHandle CrashServerClient::OpenServerPipe() {
  for (int attempt = 0; attempt < kPipeOpenAttempts; ++attempt) {
    UniqueFile pipe(CreateFileW(pipe_name_, kPipeAccess, 0, nullptr, OPEN_EXISTING,
                                kPipeOpenFlags | FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr)) return UniqueHandle();
      // A pipe that opened is a handle like any other from here on.
      return UniqueHandle(pipe.Release());
    }
    if (GetLastError() != ERROR_PIPE_BUSY) return UniqueHandle();
    // The second wait only ends the attempt politely; there is no third.
    if (!WaitNamedPipeW(pipe_name_, kPipeBusyWaitMs)) return UniqueHandle();
  }
  return UniqueHandle();
}

PipeMessage CrashServerClient::MakeRegisterRequest(DWORD process_id) const {
  PipeMessage request = {};
  request.kind = kRegisterRequest;
  request.peer_id = process_id;
  request.minidump_flags = static_cast<uint32_t>(minidump_flags_);
  request.thread_id_address = WireAddress(&crash_.thread_id);
  request.exception_address = WireAddress(&crash_.exception);
  request.assertion_address = WireAddress(&crash_.assertion);
  request.info_entries_address = WireAddress(client_info_.entries);
  request.info_entry_count = static_cast<uint32_t>(client_info_.count);
  return request;
}

bool CrashServerClient::RegisterWithServer(HANDLE pipe) {
  if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE || IsRegistered()) return false;
  if (!IsPipeServerTrusted(pipe)) return false;

  // The write and the read of a transaction, as two overlapped operations:
  // this Wine's overlapped TransactNamedPipe never completes.
  if (!WriteMessageWithin(pipe, MakeRegisterRequest(GetCurrentProcessId()),
                          kRegistrationStepTimeoutMs)) {
    return false;
  }
  PipeMessage reply = {};
  DWORD received = 0;
  if (ReadWithin(pipe, &reply, sizeof(reply), received, kRegistrationStepTimeoutMs) != 0) {
    return false;
  }
  // A short reply could still leave a nonzero stub of its last field.
  if (received != sizeof(reply)) return false;
  if (!IsWellFormedReply(reply) || !AreOwnHandles(reply, pipe)) return false;
  // The handles become this client's only with the confirmation. Until
  // then they are the server's, which closes them in this process itself
  // when it sees no confirmation: closing them here too could close a
  // handle of the host that took a value in between.
  if (!WriteMessageWithin(pipe, MakeRegisterConfirm(), kRegistrationStepTimeoutMs)) return false;

  TakeRegistration(UniqueHandle(HandleFrom(reply.request_event)),
                   UniqueHandle(HandleFrom(reply.done_event)),
                   UniqueHandle(HandleFrom(reply.liveness_handle)), reply.peer_id);
  return true;
}

bool CrashServerClient::RequestServerDump(EXCEPTION_POINTERS* exception,
                                          const AssertionInfo* assertion) {
  if (!IsRegistered()) return false;
  crash_.exception = exception;
  crash_.thread_id = GetCurrentThreadId();
  if (assertion != nullptr) {
    std::memcpy(&crash_.assertion, assertion, sizeof(crash_.assertion));
  } else {
    std::memset(&crash_.assertion, 0, sizeof(crash_.assertion));
  }
  // A signal left over from an earlier request must not count for this one.
  if (!ResetEvent(done_event_.Get())) return false;
  if (!SetEvent(request_event_.Get())) return false;
  const HANDLE waits[] = {done_event_.Get(), liveness_handle_.Get()};
  return WaitForMultipleObjects(2, waits, FALSE, kServerDumpTimeoutMs) == WAIT_OBJECT_0;
}

}  // namespace crash
