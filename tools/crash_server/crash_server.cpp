#include "crash_server.h"

#include <memory>
#include <new>

#include "pipe_io.h"
#include "server_log.h"
#include "session.h"

namespace crash {
namespace server {
namespace {

constexpr DWORD kInstanceRetryMs = 1000;
constexpr DWORD kStopPollMs = 10;

}  // namespace

CrashServer::CrashServer(bool once, const RetentionLimits& retention)
    : once_(once),
      retention_(retention),
      stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writers_(kWriters) {}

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
  symbol_options_ = BindSymbolOptionCalls(dbghelp_.Get());
  // A writer that cannot start now is tried again at its next dump; until
  // then the server writes that dump itself.
  writer_job_.Reset(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!writer_job_ || !SetInformationJobObject(writer_job_.Get(), JobObjectExtendedLimitInformation,
                                               &limits, sizeof(limits))) {
    LogLine(L"failure: cannot make the writer processes end with the server (error %lu); "
            L"they end after it, once their dump is written",
            GetLastError());
    writer_job_.Reset();
  }
  for (int i = 0; i < kWriters; ++i) {
    if (!writer_processes_[i].Start(writer_job_.Get())) {
      LogLine(L"failure: cannot start writer process %d (error %lu)", i, GetLastError());
    }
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
    if (StartListener(instances[i].Get())) {
      instances[i].Release();
    } else if (i == 0) {
      LogLine(L"failure: cannot start a listener (error %lu)", GetLastError());
      RequestStop();
      return StartResult::kFailed;
    }
  }
  started_ = true;
  LogLine(L"listening on %ls", kServerPipeName);
  return StartResult::kServing;
}

bool CrashServer::Stop() {
  RequestStop();
  if (!started_) return true;
  // Listeners and idle sessions end at once; one inside a dump finishes it.
  for (DWORD waited = 0; threads_ > 0 && waited < kStopWaitMs; waited += kStopPollMs) {
    Sleep(kStopPollMs);
  }
  return threads_ == 0;
}

bool CrashServer::StartListener(HANDLE instance) {
  auto* start = new (std::nothrow) ListenerStart{this, instance};
  if (start == nullptr) return false;
  InterlockedIncrement(&threads_);
  UniqueHandle thread(CreateThread(nullptr, 0, &RunListener, start, 0, nullptr));
  if (thread) return true;
  ThreadEnded();
  delete start;
  return false;
}

DWORD WINAPI CrashServer::RunListener(LPVOID param) {
  std::unique_ptr<ListenerStart> start(static_cast<ListenerStart*>(param));
  CrashServer& server = *start->server;
  server.Listen(UniqueHandle(start->instance));
  start.reset();
  server.ThreadEnded();
  return 0;
}

void CrashServer::Listen(UniqueHandle instance) {
  while (!stopping()) {
    if (!instance) instance.Reset(CreateInstance(false));
    if (!instance) {
      LogLine(L"failure: cannot create a pipe instance (error %lu)", GetLastError());
      WaitForSingleObject(stop_event_.Get(), kInstanceRetryMs);
      continue;
    }
    if (!ConnectInstance(instance.Get(), stop_event_.Get())) {
      instance.Reset();
      continue;
    }
    // The connected instance goes with the session. Its replacement is
    // created before anything else: a host gets two tries at a busy pipe,
    // and in a burst of hosts starting together it loses both when the
    // instances stay taken while sessions start.
    UniqueHandle connected(std::move(instance));
    instance.Reset(CreateInstance(false));
    // A thread started for the session would take about a millisecond here
    // before it read the request, more than the rest of the registration:
    // this thread serves the host itself, and a new one listens instead.
    if (instance && StartListener(instance.Get())) {
      instance.Release();
      ServeSession(std::move(connected));
      return;
    }
    StartSession(std::move(connected));
  }
}

bool CrashServer::AdmitSession() {
  if (InterlockedIncrement(&sessions_) <= kMaxSessions) return true;
  SessionEnded();
  LogLine(L"registration refused: already serving %ld hosts", kMaxSessions);
  return false;
}

void CrashServer::ServeSession(UniqueHandle connected) {
  if (!AdmitSession()) return;
  Session session(*this, std::move(connected));
  session.Run();
  SessionEnded();
}

void CrashServer::StartSession(UniqueHandle connected) {
  if (!AdmitSession()) return;
  std::unique_ptr<Session> session(new (std::nothrow) Session(*this, std::move(connected)));
  if (!session) {
    SessionEnded();
    return;
  }
  InterlockedIncrement(&threads_);
  UniqueHandle thread(CreateThread(nullptr, 0, &RunSession, session.get(), 0, nullptr));
  if (thread) {
    session.release();
  } else {
    ThreadEnded();
    SessionEnded();
    LogLine(L"failure: cannot start a session (error %lu)", GetLastError());
  }
}

DWORD WINAPI CrashServer::RunSession(LPVOID param) {
  std::unique_ptr<Session> session(static_cast<Session*>(param));
  session->Run();
  CrashServer& server = session->server();
  session.reset();
  server.SessionEnded();
  server.ThreadEnded();
  return 0;
}

CrashServer::WriterTurn::~WriterTurn() { server_.writers_.Give(ticket_, dump_ms_); }

bool CrashServer::WriterTurn::Write(DumpJob& job) {
  if (!ticket_.taken) return false;
  job.write_dump = server_.write_dump_;
  const DWORD start = GetTickCount();
  const int index = ticket_.writer;
  WriterProcess& writer = server_.writer_processes_[index];
  bool written = false;
  DWORD error = 0;
  const WriterAnswer answer =
      writer.Write(job, HostWaitLeft(start - request_tick_), written, error);
  switch (answer) {
    case WriterAnswer::kAnswered:
      break;
    case WriterAnswer::kNoWriter:
      LogLine(L"writer process %d cannot take the dump of process %lu (error %lu)", index,
              job.process_id, error);
      break;
    case WriterAnswer::kEnded:
      LogLine(L"writer process %d ended during the dump of process %lu", index, job.process_id);
      break;
    case WriterAnswer::kStalled:
      LogLine(L"writer process %d made no progress on the dump of process %lu for %lu ms; "
              L"it was ended",
              index, job.process_id, kWriterStallMs);
      break;
    case WriterAnswer::kTooLate:
      LogLine(L"writer process %d was ended: the dump of process %lu did not end within the "
              L"host's wait",
              index, job.process_id);
      break;
  }
  if (answer != WriterAnswer::kAnswered) {
    const HostWait wait = JudgeHostWait(HasEnded(job.process), GetTickCount() - request_tick_);
    if (wait == HostWait::kWaits) {
      LogLine(L"the server writes the dump of process %lu itself", job.process_id);
      written = server_.WriteItself(job);
      error = GetLastError();
    } else {
      LogLine(L"the dump of process %lu is not written again: the host stopped waiting (%ls)",
              job.process_id, DescribeHostWait(wait));
      written = false;
      error = ERROR_TIMEOUT;
    }
  }
  dump_ms_ = GetTickCount() - start;
  SetLastError(error);
  return written;
}

bool CrashServer::WriteItself(DumpJob& job) {
  // Whatever a writer process had written before it went is no part of
  // this dump.
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(job.file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(job.file)) {
    const DWORD error = GetLastError();
    LogLine(L"failure: cannot empty the dump file of process %lu for the server's own writer "
            L"(error %lu)",
            job.process_id, error);
    SetLastError(error);
    return false;
  }
  bool written;
  DWORD error;
  {
    ScopedLock<CriticalSection> held(own_writer_lock_);
    // The options are the process's: they are changed only under the lock.
    ScopedDeferredSymbolLoads deferred(symbol_options_);
    written = WriteDump(job);
    error = GetLastError();
  }
  SetLastError(error);
  return written;
}

void CrashServer::DumpServed(bool written) {
  if (!once_ || InterlockedExchange(&once_finished_, 1) != 0) return;
  InterlockedExchange(&once_dump_written_, written ? 1 : 0);
  RequestStop();
}

}  // namespace server
}  // namespace crash
