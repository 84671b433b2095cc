#include "crash_server.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "reporter/reporter.h"

namespace crash {
namespace server {

namespace {

constexpr size_t kLogLineUnits = 1024;
constexpr DWORD kInstanceRetryMs = 1000;
using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);

CriticalSection& LogLock() {
  static CriticalSection lock;
  return lock;
}

const wchar_t* OrEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

// Finishes one overlapped operation within `timeout_ms`; 0 or the error.
// On a time-out the operation is cancelled and waited for, since the
// OVERLAPPED lives on the caller's stack.
DWORD FinishIo(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, DWORD timeout_ms,
               DWORD& bytes) {
  bytes = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) return GetLastError();
  if (WaitForSingleObject(overlapped.hEvent, timeout_ms) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
    return WAIT_TIMEOUT;
  }
  if (!GetOverlappedResult(pipe, &overlapped, &bytes, TRUE)) return GetLastError();
  return 0;
}

// Every operation gets a fresh OVERLAPPED and event: under Wine a reused
// one can report the previous operation's byte count.
struct FreshOverlapped {
  FreshOverlapped() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    overlapped.hEvent = event.Get();
  }
  UniqueHandle event;
  OVERLAPPED overlapped = {};
};

bool ConnectInstance(HANDLE pipe) {
  FreshOverlapped io;
  if (!io.event) return false;
  if (ConnectNamedPipe(pipe, &io.overlapped)) return true;
  if (GetLastError() == ERROR_PIPE_CONNECTED) return true;
  DWORD bytes = 0;
  return FinishIo(pipe, io.overlapped, FALSE, INFINITE, bytes) == 0;
}

// One whole message of at most 44 bytes; a longer one fails the read.
bool ReadMessage(HANDLE pipe, PipeMessage& out, DWORD& bytes, DWORD timeout_ms) {
  out = PipeMessage();
  FreshOverlapped io;
  if (!io.event) return false;
  const BOOL started = ReadFile(pipe, &out, sizeof(out), nullptr, &io.overlapped);
  return FinishIo(pipe, io.overlapped, started, timeout_ms, bytes) == 0;
}

bool WriteMessage(HANDLE pipe, const PipeMessage& message, DWORD timeout_ms) {
  FreshOverlapped io;
  if (!io.event) return false;
  const BOOL started = WriteFile(pipe, &message, sizeof(message), nullptr, &io.overlapped);
  DWORD bytes = 0;
  return FinishIo(pipe, io.overlapped, started, timeout_ms, bytes) == 0 &&
         bytes == sizeof(message);
}

// Reads exactly `size` bytes at an address a client sent; the address may
// be wrong, so the count is checked.
uint32_t AddressOf(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

bool ReadClient(HANDLE process, uint32_t address, void* out, size_t size) {
  if (address == 0) return false;
  SIZE_T read = 0;
  return ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)),
                           out, size, &read) &&
         read == size;
}

bool DuplicateInto(HANDLE process, HANDLE source, DWORD access, uint32_t& remote) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), source, process, &copy, access, FALSE, 0)) {
    return false;
  }
  remote = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(copy));
  return true;
}

// Someone already serves the name: under Wine a second "first" instance is
// created without complaint, so the name is looked at before.
bool IsPipeNameServed() {
  if (WaitNamedPipeW(kServerPipeName, 1)) return true;
  return GetLastError() != ERROR_FILE_NOT_FOUND;
}

// The host's exception, read whole into the server's own copies: the
// system's writer would trust whatever it read through the host's pointers,
// and garbage there has brought the server down. The chained record is not
// followed. False when any part cannot be read.
bool ReadCrashDescription(HANDLE process, uint32_t exception_pointers, EXCEPTION_RECORD& record,
                          CONTEXT& context) {
  EXCEPTION_POINTERS remote = {};
  if (!ReadClient(process, exception_pointers, &remote, sizeof(remote)) ||
      !ReadClient(process, AddressOf(remote.ExceptionRecord), &record, sizeof(record)) ||
      !ReadClient(process, AddressOf(remote.ContextRecord), &context, sizeof(context))) {
    return false;
  }
  record.ExceptionRecord = nullptr;
  if (record.NumberParameters > EXCEPTION_MAXIMUM_PARAMETERS) {
    record.NumberParameters = EXCEPTION_MAXIMUM_PARAMETERS;
  }
  return true;
}

// The code window around the faulting instruction, as an in-process dump
// has it.
bool ReadCodeWindow(HANDLE process, const CONTEXT& context, MemoryRegion& out) {
  MEMORY_BASIC_INFORMATION region = {};
  if (VirtualQueryEx(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(context.Eip)),
                     &region, sizeof(region)) == 0) {
    return false;
  }
  return ComputeCodeWindow(context.Eip, region, out);
}

// Whether anyone but the server still holds the object behind `own`: a host
// that tore its registration down has closed its copy, and tells the server
// nothing else.
bool IsHeldElsewhere(HANDLE own) {
  struct ObjectBasicInformation {
    ULONG attributes;
    ACCESS_MASK granted_access;
    ULONG handle_count;
    ULONG pointer_count;
    ULONG reserved[10];
  };
  using NtQueryObjectFn = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  constexpr int kObjectBasicInformation = 0;
  static const auto query = reinterpret_cast<NtQueryObjectFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  ObjectBasicInformation info = {};
  // Unknown counts as still registered: forgetting a live host loses a dump.
  if (query == nullptr ||
      query(own, kObjectBasicInformation, &info, sizeof(info), nullptr) != 0) {
    return true;
  }
  return info.handle_count > 1;
}

}  // namespace

void LogLine(const wchar_t* format, ...) {
  wchar_t line[kLogLineUnits] = {};
  va_list args;
  va_start(args, format);
  _vsnwprintf_s(line, kLogLineUnits, _TRUNCATE, format, args);
  va_end(args);
  char utf8[kLogLineUnits * 3] = {};
  WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof(utf8), nullptr, nullptr);
  ScopedLock<CriticalSection> lock(LogLock());
  std::fprintf(stderr, "crash_server: %s\n", utf8);
  std::fflush(stderr);
}

struct CrashServer::Session {
  CrashServer* server = nullptr;
  UniqueHandle pipe;
  PipeMessage request = {};
  DWORD client_pid = 0;
  UniqueHandle process;
  UniqueHandle request_event;
  UniqueHandle done_event;
  // Owned by the session's thread while it can serve the client.
  UniqueHandle liveness;
  std::vector<ClientInfoEntry> info;

  // The client's table, read anew: the host's values as they are now.
  bool ReadInfo() {
    info.resize(request.info_entry_count);
    if (!ReadClient(process.Get(), request.info_entries_address, info.data(),
                    info.size() * sizeof(ClientInfoEntry))) {
      return false;
    }
    TerminateClientInfo(info.data(), request.info_entry_count);
    return true;
  }
  const wchar_t* Value(const wchar_t* name) const {
    return OrEmpty(FindClientValue(info.data(), static_cast<int32_t>(info.size()), name));
  }
};

CrashServer::CrashServer(bool once)
    : once_(once), stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

bool CrashServer::BuildPipeSecurity() {
  DWORD sid_size = sizeof(security_.system_sid);
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, security_.system_sid, &sid_size)) {
    return false;
  }
  ACL* acl = reinterpret_cast<ACL*>(security_.acl);
  if (!InitializeAcl(acl, sizeof(security_.acl), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, account_.sid()) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, security_.system_sid) ||
      !InitializeSecurityDescriptor(&security_.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&security_.descriptor, TRUE, acl, FALSE)) {
    return false;
  }
  security_.attributes = {sizeof(SECURITY_ATTRIBUTES), &security_.descriptor, FALSE};
  return true;
}

HANDLE CrashServer::CreateInstance(bool first) {
  const DWORD open_mode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const DWORD pipe_mode =
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  HANDLE pipe = CreateNamedPipeW(kServerPipeName, open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES,
                                 kPipeBufferBytes, kPipeBufferBytes, 0, &security_.attributes);
  return pipe == INVALID_HANDLE_VALUE ? nullptr : pipe;
}

StartResult CrashServer::Start() {
  if (!stop_event_) return StartResult::kFailed;
  if (!QueryProcessAccount(GetCurrentProcess(), account_) || !BuildPipeSecurity()) {
    LogLine(L"failure: cannot build the pipe's security (error %lu)", GetLastError());
    return StartResult::kFailed;
  }
  dbghelp_.Reset(LoadLibraryW(L"dbghelp.dll"));
  write_dump_ = dbghelp_.Bind<MiniDumpWriteDumpFn>("MiniDumpWriteDump");
  if (write_dump_ == nullptr) {
    LogLine(L"failure: dbghelp.dll with MiniDumpWriteDump cannot be loaded");
    return StartResult::kFailed;
  }
  // Without it every dump parses the debug information of every module.
  if (auto set_options = dbghelp_.Bind<SymSetOptionsFn>("SymSetOptions")) {
    set_options(SYMOPT_DEFERRED_LOADS);
  }

  if (IsPipeNameServed()) return StartResult::kPipeTaken;
  // Every listener's instance exists before the server counts as ready, so
  // that hosts starting right then find free instances.
  UniqueHandle instances[kListenerCount];
  for (int i = 0; i < kListenerCount; ++i) {
    instances[i].Reset(CreateInstance(i == 0));
    if (instances[i]) continue;
    const DWORD error = GetLastError();
    if (i == 0 && (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY)) {
      return StartResult::kPipeTaken;
    }
    LogLine(L"failure: cannot create the pipe (error %lu)", error);
    return StartResult::kFailed;
  }
  for (int i = 0; i < kListenerCount; ++i) {
    listeners_[i].server = this;
    listeners_[i].first_instance = instances[i].Get();
    UniqueHandle thread(CreateThread(nullptr, 0, &RunListener, &listeners_[i], 0, nullptr));
    if (thread) {
      instances[i].Release();
    } else if (i == 0) {
      LogLine(L"failure: cannot start a listener (error %lu)", GetLastError());
      return StartResult::kFailed;
    }
  }
  LogLine(L"listening on %ls", kServerPipeName);
  return StartResult::kServing;
}

DWORD WINAPI CrashServer::RunListener(LPVOID param) {
  auto* listener = static_cast<Listener*>(param);
  listener->server->Listen(UniqueHandle(listener->first_instance));
  return 0;
}

void CrashServer::Listen(UniqueHandle instance) {
  for (;;) {
    if (!instance) instance.Reset(CreateInstance(false));
    if (!instance) {
      LogLine(L"failure: cannot create a pipe instance (error %lu)", GetLastError());
      Sleep(kInstanceRetryMs);
      continue;
    }
    if (!ConnectInstance(instance.Get())) {
      instance.Reset();
      continue;
    }
    // The connected instance goes with the session. Its replacement is
    // created before anything else: a host gets two tries at a busy pipe,
    // and in a burst of hosts starting together it loses both when the
    // instances stay taken while sessions start.
    UniqueHandle connected(std::move(instance));
    instance.Reset(CreateInstance(false));
    if (InterlockedIncrement(&sessions_) > kMaxSessions) {
      InterlockedDecrement(&sessions_);
      LogLine(L"registration refused: already serving %ld hosts", kMaxSessions);
      continue;
    }
    std::unique_ptr<Session> session(new (std::nothrow) Session);
    if (!session) {
      InterlockedDecrement(&sessions_);
      continue;
    }
    session->server = this;
    session->pipe = std::move(connected);
    UniqueHandle thread(CreateThread(nullptr, 0, &RunSession, session.get(), 0, nullptr));
    if (thread) {
      session.release();
    } else {
      InterlockedDecrement(&sessions_);
      LogLine(L"failure: cannot start a session (error %lu)", GetLastError());
    }
  }
}

DWORD WINAPI CrashServer::RunSession(LPVOID param) {
  std::unique_ptr<Session> session(static_cast<Session*>(param));
  CrashServer& server = *session->server;
  if (server.Register(*session)) {
    for (;;) {
      const HANDLE waits[] = {session->process.Get(), session->request_event.Get()};
      const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, kSessionPollMs);
      if (woken == WAIT_TIMEOUT) {
        if (IsHeldElsewhere(session->request_event.Get())) continue;
        LogLine(L"process %lu tore its registration down; forgotten", session->client_pid);
      } else if (woken == WAIT_OBJECT_0 + 1) {
        const bool written = server.ServeDump(*session);
        server.FinishOnce(written);
        if (written) continue;
        LogLine(L"process %lu dropped after its failed dump", session->client_pid);
      } else if (woken == WAIT_OBJECT_0) {
        LogLine(L"process %lu ended; forgotten", session->client_pid);
      } else {
        LogLine(L"failure: waiting for process %lu (error %lu)", session->client_pid,
                GetLastError());
      }
      break;
    }
    // A host waiting for a dump learns at once that none will come.
    ReleaseMutex(session->liveness.Get());
  }
  InterlockedDecrement(&server.sessions_);
  return 0;
}

bool CrashServer::Register(Session& s) {
  DWORD bytes = 0;
  if (!ReadMessage(s.pipe.Get(), s.request, bytes, kRequestReadTimeoutMs)) {
    LogLine(L"registration refused: no request (error %lu)", GetLastError());
    return false;
  }
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(s.pipe.Get(), &pid) ||
      !IsValidRegisterRequest(s.request, bytes, pid)) {
    LogLine(L"registration refused: malformed request from process %lu", pid);
    return false;
  }
  s.client_pid = pid;
  s.process.Reset(OpenProcess(kClientProcessAccess, FALSE, pid));
  if (!s.process) {
    LogLine(L"registration refused: process %lu cannot be opened (error %lu)", pid,
            GetLastError());
    return false;
  }
  ProcessAccount client_account;
  if (!QueryProcessAccount(s.process.Get(), client_account) ||
      !IsServableClientAccount(client_account.sid(), account_.sid())) {
    LogLine(L"registration refused: process %lu runs under another account", pid);
    return false;
  }
  if (!s.ReadInfo() || !IsAbsoluteDrivePath(s.Value(kDmpDirName))) {
    LogLine(L"registration refused: process %lu names no dump directory", pid);
    return false;
  }

  s.request_event.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  s.done_event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  s.liveness.Reset(CreateMutexW(nullptr, TRUE, nullptr));
  uint32_t remote_request = 0;
  uint32_t remote_done = 0;
  uint32_t remote_liveness = 0;
  if (!s.request_event || !s.done_event || !s.liveness ||
      !DuplicateInto(s.process.Get(), s.request_event.Get(), kClientRequestEventAccess,
                     remote_request) ||
      !DuplicateInto(s.process.Get(), s.done_event.Get(), kClientDoneEventAccess, remote_done) ||
      !DuplicateInto(s.process.Get(), s.liveness.Get(), kClientLivenessAccess,
                     remote_liveness)) {
    LogLine(L"failure: cannot give process %lu its handles (error %lu)", pid, GetLastError());
    return false;
  }
  const PipeMessage reply =
      MakeRegisterReply(GetCurrentProcessId(), remote_request, remote_done, remote_liveness);
  PipeMessage confirm;
  if (!WriteMessage(s.pipe.Get(), reply, kReplyWriteTimeoutMs) ||
      !ReadMessage(s.pipe.Get(), confirm, bytes, kConfirmReadTimeoutMs) ||
      !IsValidRegisterConfirm(confirm, bytes)) {
    LogLine(L"registration dropped: process %lu did not confirm", pid);
    return false;
  }
  s.pipe.Reset();
  LogLine(L"registered process %lu (PID %ls, VID %ls); dumps go to %ls", pid, s.Value(kPidName),
          s.Value(kVidName), s.Value(kDmpDirName));
  return true;
}

bool CrashServer::ServeDump(Session& s) {
  HANDLE process = s.process.Get();
  DWORD thread_id = 0;
  uint32_t exception_pointers = 0;
  AssertionInfo assertion = {};
  if (!ReadClient(process, s.request.thread_id_address, &thread_id, sizeof(thread_id)) ||
      !ReadClient(process, s.request.exception_address, &exception_pointers,
                  sizeof(exception_pointers)) ||
      !ReadClient(process, s.request.assertion_address, &assertion, sizeof(assertion)) ||
      !s.ReadInfo()) {
    LogLine(L"dump of process %lu failed: its crash description cannot be read", s.client_pid);
    return false;
  }

  SYSTEMTIME utc;
  GetSystemTime(&utc);
  wchar_t path[kPathUnits] = {};
  UniqueHandle file;
  DWORD create_error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kDumpNameAttempts && create_error == ERROR_FILE_EXISTS;
       ++attempt, utc = NextMillisecond(utc)) {
    if (!ComposeServerDumpPath(s.info.data(), s.request.info_entry_count, utc, path)) {
      LogLine(L"dump of process %lu failed: its dump path does not fit", s.client_pid);
      return false;
    }
    if (attempt == 0) CreateDumpDirectories(path);
    // Never over an existing file: a name taken by another dump moves on.
    file.Reset(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    create_error = file ? ERROR_SUCCESS : GetLastError();
  }
  if (!file) {
    LogLine(L"dump of process %lu failed: cannot create %ls (error %lu)", s.client_pid, path,
            create_error);
    return false;
  }

  HandlerInfoStream handler_info = MakeServerHandlerInfo(thread_id);
  MINIDUMP_USER_STREAM streams[2] = {
      {kHandlerInfoStreamType, sizeof(handler_info), &handler_info},
      {kAssertionInfoStreamType, sizeof(assertion), &assertion},
  };
  MINIDUMP_USER_STREAM_INFORMATION stream_info = {CarriesAssertion(assertion) ? 2UL : 1UL,
                                                  streams};
  EXCEPTION_RECORD record = {};
  CONTEXT context = {};
  const bool described = ReadCrashDescription(process, exception_pointers, record, context);
  EXCEPTION_POINTERS pointers = {&record, &context};
  MINIDUMP_EXCEPTION_INFORMATION crash_exception = {thread_id, &pointers, FALSE};
  MemoryRegionList regions;
  MemoryRegion window = {};
  if (described && ReadCodeWindow(process, context, window)) regions.Append(window);
  RegionCursor cursor = {regions.items, regions.items + regions.count};
  MINIDUMP_CALLBACK_INFORMATION callback = {&DumpCallback, &cursor};
  BOOL written = FALSE;
  {
    ScopedLock<CriticalSection> lock(dump_lock_);
    written = write_dump_(process, s.client_pid, file.Get(),
                          static_cast<MINIDUMP_TYPE>(s.request.minidump_flags),
                          described ? &crash_exception : nullptr, &stream_info,
                          &callback);
  }
  const DWORD write_error = GetLastError();
  file.Reset();
  if (written != TRUE) {
    // An empty or cut file would pass for a dump and take its name.
    DeleteFileW(path);
    LogLine(L"dump of process %lu failed: the system's writer failed on %ls (error %lu)",
            s.client_pid, path, write_error);
    return false;
  }
  SetEvent(s.done_event.Get());
  LogLine(L"dump of process %lu written: %ls", s.client_pid, path);

  const wchar_t* cmd = s.Value(kCmdName);
  if (cmd[0] == L'\0') {
    LogLine(L"no bug reporter for process %lu: its CMD is empty", s.client_pid);
  } else if (LaunchBugReporter(s.Value(kPidName), s.Value(kVidName), cmd, s.Value(kParaName),
                               path) == 0) {
    LogLine(L"bug reporter started for process %lu: %ls", s.client_pid, cmd);
  } else {
    LogLine(L"failure: bug reporter %ls for process %lu could not be started", cmd,
            s.client_pid);
  }
  return true;
}

void CrashServer::FinishOnce(bool written) {
  if (!once_ || InterlockedExchange(&once_finished_, 1) != 0) return;
  InterlockedExchange(&once_dump_written_, written ? 1 : 0);
  RequestStop();
}

}  // namespace server
}  // namespace crash
