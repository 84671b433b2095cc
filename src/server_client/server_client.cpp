// The crash server client: registration at set-up, dump requests at crash
// time.
#include "server_client/server_client.h"

#include <cstring>
#include <utility>

namespace crash {

namespace {

HANDLE HandleFrom(uint32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

// Bounds one synchronous pipe operation of the thread that creates it: when
// the operation has not finished after `timeout_ms`, a watchdog thread
// cancels it. The pipe is opened without FILE_FLAG_OVERLAPPED, and Wine's
// overlapped TransactNamedPipe does not complete anyway, so the cancel has
// to come from another thread.
class SynchronousIoDeadline {
 public:
  explicit SynchronousIoDeadline(DWORD timeout_ms) : timeout_ms_(timeout_ms) {
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                         THREAD_TERMINATE, FALSE, 0)) {
      return;
    }
    thread_to_cancel_.Reset(self);
    finished_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!finished_) return;
    watchdog_.Reset(CreateThread(nullptr, 0, &Watch, this, 0, nullptr));
  }
  SynchronousIoDeadline(const SynchronousIoDeadline&) = delete;
  SynchronousIoDeadline& operator=(const SynchronousIoDeadline&) = delete;

  // The watchdog is gone before the thread does anything else, so a late
  // cancel can never hit a later operation.
  ~SynchronousIoDeadline() {
    if (!watchdog_) return;
    SetEvent(finished_.Get());
    WaitForSingleObject(watchdog_.Get(), INFINITE);
  }

  bool Armed() const { return static_cast<bool>(watchdog_); }

 private:
  static DWORD WINAPI Watch(LPVOID param) {
    auto* self = static_cast<SynchronousIoDeadline*>(param);
    if (WaitForSingleObject(self->finished_.Get(), self->timeout_ms_) != WAIT_TIMEOUT) return 0;
    // ERROR_NOT_FOUND means the operation is not pending yet (or any more):
    // try again until it is cancelled or has finished by itself.
    while (!CancelSynchronousIo(self->thread_to_cancel_.Get()) &&
           GetLastError() == ERROR_NOT_FOUND) {
      if (WaitForSingleObject(self->finished_.Get(), 1) != WAIT_TIMEOUT) break;
    }
    return 0;
  }

  DWORD timeout_ms_;
  UniqueHandle thread_to_cancel_;
  UniqueHandle finished_;
  UniqueHandle watchdog_;
};

// The reply's handles are closed by this client later; each must be a live
// handle of this very process, and none may be the pipe itself, which the
// handler closes right after the exchange.
bool AreOwnHandles(const PipeMessage& reply, HANDLE pipe) {
  const uint32_t handles[] = {reply.request_event, reply.done_event, reply.liveness_handle};
  for (uint32_t value : handles) {
    DWORD flags = 0;
    if (HandleFrom(value) == pipe || !GetHandleInformation(HandleFrom(value), &flags)) {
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
    HANDLE pipe = CreateFileW(pipe_name, kPipeAccess, 0, nullptr, OPEN_EXISTING, kPipeOpenFlags,
                              nullptr);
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

  PipeMessage request = MakeRegisterRequest(GetCurrentProcessId());
  PipeMessage reply = {};
  DWORD received = 0;
  {
    SynchronousIoDeadline deadline(kRegistrationStepTimeoutMs);
    if (!deadline.Armed()) return false;
    if (!TransactNamedPipe(pipe, &request, sizeof(request), &reply, sizeof(reply), &received,
                           nullptr)) {
      return false;
    }
  }
  // A short reply could still leave a nonzero stub of its last field.
  if (received != sizeof(reply)) return false;
  if (!IsWellFormedReply(reply) || !AreOwnHandles(reply, pipe)) return false;
  // From here the handles are the server's gift to this process: a failed
  // confirmation must not leave them open.
  UniqueHandle given_request(HandleFrom(reply.request_event));
  UniqueHandle given_done(HandleFrom(reply.done_event));
  UniqueHandle given_liveness(HandleFrom(reply.liveness_handle));

  PipeMessage confirm = MakeRegisterConfirm();
  DWORD written = 0;
  {
    SynchronousIoDeadline deadline(kRegistrationStepTimeoutMs);
    if (!deadline.Armed()) return false;
    if (!WriteFile(pipe, &confirm, sizeof(confirm), &written, nullptr)) return false;
  }

  request_event = std::move(given_request);
  done_event = std::move(given_done);
  liveness_handle = std::move(given_liveness);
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
