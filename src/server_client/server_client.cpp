// The crash server client: registration at set-up, dump requests at crash
// time.
#include "server_client/server_client.h"

#include <cstring>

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
    : pipe_name(kServerPipeName),
      client_info{nullptr, 0},
      minidump_flags(flags),
      server_id(0),
      crash_thread_id(0),
      crash_exception(nullptr),
      crash_assertion() {
  if (table != nullptr) client_info = *table;
}

CrashServerClient::~CrashServerClient() {
  request_event.Reset();
  done_event.Reset();
  liveness_handle.Reset();
}

HANDLE CrashServerClient::OpenServerPipe() {
  for (int attempt = 0; attempt < kPipeOpenAttempts; ++attempt) {
    HANDLE pipe = CreateFileW(pipe_name, kPipeAccess, 0, nullptr, OPEN_EXISTING,
                              kPipeOpenFlags | FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        CloseHandle(pipe);
        return nullptr;
      }
      return pipe;
    }
    if (GetLastError() != ERROR_PIPE_BUSY) return nullptr;
    // The second wait only ends the attempt politely; there is no third.
    if (!WaitNamedPipeW(pipe_name, kPipeBusyWaitMs)) return nullptr;
  }
  return nullptr;
}

PipeMessage CrashServerClient::MakeRegisterRequest(DWORD process_id) const {
  PipeMessage request = {};
  request.kind = kRegisterRequest;
  request.peer_id = process_id;
  request.minidump_flags = static_cast<uint32_t>(minidump_flags);
  request.thread_id_address = WireAddress(&crash_thread_id);
  request.exception_address = WireAddress(&crash_exception);
  request.assertion_address = WireAddress(&crash_assertion);
  request.info_entries_address = WireAddress(client_info.entries);
  request.info_entry_count = static_cast<uint32_t>(client_info.count);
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

  request_event.Reset(HandleFrom(reply.request_event));
  done_event.Reset(HandleFrom(reply.done_event));
  liveness_handle.Reset(HandleFrom(reply.liveness_handle));
  server_id = reply.peer_id;
  return true;
}

bool CrashServerClient::RequestServerDump(EXCEPTION_POINTERS* exception,
                                          const AssertionInfo* assertion) {
  if (!IsRegistered()) return false;
  crash_exception = exception;
  crash_thread_id = GetCurrentThreadId();
  if (assertion != nullptr) {
    std::memcpy(&crash_assertion, assertion, sizeof(crash_assertion));
  } else {
    std::memset(&crash_assertion, 0, sizeof(crash_assertion));
  }
  // A signal left over from an earlier request must not count for this one.
  if (!ResetEvent(done_event.Get())) return false;
  if (!SetEvent(request_event.Get())) return false;
  const HANDLE waits[] = {done_event.Get(), liveness_handle.Get()};
  return WaitForMultipleObjects(2, waits, FALSE, kServerDumpTimeoutMs) == WAIT_OBJECT_0;
}

}  // namespace crash
