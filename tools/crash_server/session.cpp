/*
 * Serves one host from a single thread: Register checks it and hands it two events and a mutex,
 * then Run waits for a dump request, the host's end or the server's stop. Once registered, the
 * pipe is closed, and the two sides meet only through those objects and the server's reads of the
 * host's memory. ServeDump copies the crash data, takes a writer's turn, writes and names the
 * file, wakes the host, then trims the folder and starts the reporter. A failed dump ends the
 * session. The thread that created the mutex must also release it, so registration and serving
 * cannot be split between threads.
 */
#include "session.h"

#include "client_annotations.h"
#include "crash_server.h"
#include "dump/dump_name.h"
#include "dump/dump_retention.h"
#include "pipe_io.h"
#include "records/assertion_info.h"
#include "reporter/reporter.h"
#include "server_client/bounded_io.h"
#include "server_log.h"
#include "win/text.h"

namespace crash {
namespace server {
namespace {

// What a session waits on between dumps, in the order of the wait's array.
enum SessionWait { kWaitProcessEnd, kWaitDumpRequest, kWaitServerStop, kSessionWaitCount };

}  // namespace

// The server is held by reference and must outlive the session; the pipe becomes the session's
// own.
Session::Session(CrashServer& server, UniqueHandle pipe)
    : server_(server), pipe_(std::move(pipe)) {}

void Session::Run() {
  if (!Register()) return;
  for (;;) {
    // When several objects are signalled, the wait reports the lowest index. So a host that has
    // ended is not dumped, while a request that arrives together with the server's stop is still
    // served.
    HANDLE waits[kSessionWaitCount] = {};
    waits[kWaitProcessEnd] = process_.Get();
    waits[kWaitDumpRequest] = request_event_.Get();
    waits[kWaitServerStop] = server_.stop_event();
    const DWORD woken = WaitForMultipleObjects(kSessionWaitCount, waits, FALSE, kSessionPollMs);
    if (woken == WAIT_TIMEOUT) {
      // A host closing its copy of the event signals nothing, so only this look after each quiet
      // poll interval can notice it.
      if (IsHeldElsewhere(request_event_.Get())) continue;
      LogLine(L"process %lu tore its registration down; forgotten", client_pid_);
    } else if (woken == WAIT_OBJECT_0 + kWaitDumpRequest) {
      // The start of every later judgement of the host's wait. The differences taken from it are
      // unsigned, so they stay right when the tick count wraps.
      request_seen_ = GetTickCount();
      const bool written = ServeDump();
      // Told of failures as well as successes, before the session decides whether to go on.
      server_.DumpServed(written);
      if (written) continue;
      LogLine(L"process %lu dropped after its failed dump", client_pid_);
    } else if (woken == WAIT_OBJECT_0 + kWaitProcessEnd) {
      LogLine(L"process %lu ended; forgotten", client_pid_);
    } else if (woken == WAIT_OBJECT_0 + kWaitServerStop) {
      LogLine(L"process %lu let go: the server stops", client_pid_);
    } else {
      LogLine(L"failure: waiting for process %lu (error %lu)", client_pid_, GetLastError());
    }
    // Every branch that did not continue ends here, which leads to the release of the mutex.
    break;
  }
  // A host waiting for a dump learns at once that none will come.
  ReleaseMutex(liveness_.Get());
}

bool Session::ReadInfo() {
  // The count and address are those of the registration; only the contents are fetched anew.
  // ServeDump calls this again because the values may have changed since.
  info_.resize(request_.info_entry_count);
  if (!ReadClient(process_.Get(), request_.info_entries_address, info_.data(),
                  info_.size() * sizeof(ClientInfoEntry))) {
    return false;
  }
  // The bytes are a raw copy of the host's memory and are about to be searched as text, so this
  // must come before any lookup through Value.
  TerminateClientInfo(info_.data(), request_.info_entry_count);
  return true;
}

// The result may point into info_, which ReadInfo overwrites: do not keep it across a new read.
const wchar_t* Session::Value(const wchar_t* name) const {
  return FindClientValueOrEmpty(info_.data(), static_cast<int32_t>(info_.size()), name);
}

// The checks run from cheap to costly and nothing is placed in the host until all have passed, so
// the early refusals have nothing to take back there. Only the failure after GiveHandles must
// close handles in the host.
bool Session::Register() {
  DWORD bytes = 0;
  if (!ReadMessage(pipe_.Get(), request_, bytes, kRequestReadTimeoutMs)) {
    LogLine(L"registration refused: no request (error %lu)", GetLastError());
    return false;
  }
  ULONG pid = 0;
  // The process id is the one the system reports for the pipe's other end, and the request is
  // validated with it. If that call fails, pid is still 0 and the log says so.
  if (!GetNamedPipeClientProcessId(pipe_.Get(), &pid) ||
      !IsValidRegisterRequest(request_, bytes, pid)) {
    LogLine(L"registration refused: malformed request from process %lu", pid);
    return false;
  }
  client_pid_ = pid;
  // Kept for the whole session: its signal tells Run that the host ended, and while it is open the
  // system does not give the id to another process.
  process_.Reset(OpenProcess(kClientProcessAccess, FALSE, pid));
  if (!process_) {
    LogLine(L"registration refused: process %lu cannot be opened (error %lu)", pid,
            GetLastError());
    return false;
  }
  ProcessAccount client_account;
  // The account is asked of the process just opened, not taken from anything the request says.
  if (!QueryProcessAccount(process_.Get(), client_account) ||
      !IsAcceptedPeerAccount(client_account.sid(), server_.account(), PeerRole::kClient)) {
    LogLine(L"registration refused: process %lu runs under another account", pid);
    return false;
  }
  // ReadInfo has to come first: before it, info_ is empty and Value has nothing to find.
  if (!ReadInfo() || !IsAbsoluteDrivePath(Value(kDmpDirName))) {
    LogLine(L"registration refused: process %lu names no dump directory", pid);
    return false;
  }
  if (!IsServableReporter(Value(kCmdName))) {
    LogLine(L"registration refused: process %lu names its bug reporter by a relative path (%ls); "
            L"it starts it itself",
            pid, LogValue(Value(kCmdName)).c_str());
    return false;
  }
  // A host that registers now would be let go at once: it does better
  // writing its own dumps.
  if (server_.stopping()) {
    LogLine(L"registration refused: the server stops");
    return false;
  }

  uint32_t remote[kGivenHandleCount] = {};
  if (!GiveHandles(remote)) return false;
  // These handle values mean something only inside the host; this process keeps its own handles to
  // the same objects.
  const PipeMessage reply =
      MakeRegisterReply(GetCurrentProcessId(), remote[kGivenRequestEvent],
                        remote[kGivenDoneEvent], remote[kGivenLiveness]);
  PipeMessage confirm;
  // The steps depend on each other from left to right: no confirmation is awaited unless the reply
  // went out, and `bytes` belongs to the confirmation by the time it is checked.
  if (!WriteMessageWithin(pipe_.Get(), reply, kReplyWriteTimeoutMs) ||
      !ReadMessage(pipe_.Get(), confirm, bytes, kConfirmReadTimeoutMs) ||
      !IsValidRegisterConfirm(confirm, bytes)) {
    // The host counts itself unregistered and will never close them.
    for (uint32_t value : remote) CloseInClient(process_.Get(), value);
    LogLine(L"registration dropped: process %lu did not confirm", pid);
    return false;
  }
  // Nothing more is said over the pipe, and closing it here frees the instance while the session
  // lives on.
  pipe_.Reset();
  LogLine(L"registered process %lu (PID %ls, VID %ls); dumps go to %ls", pid,
          LogValue(Value(kPidName)).c_str(), LogValue(Value(kVidName)).c_str(),
          LogValue(Value(kDmpDirName)).c_str());
  return true;
}

bool Session::GiveHandles(uint32_t (&remote)[kGivenHandleCount]) {
  // Auto-reset: one request wakes the loop in Run once, with no reset needed before the next.
  request_event_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // Manual-reset: it stays set once the dump is written, so a host that looks late still sees it.
  // The session never resets it; the access given to the host lets it do so.
  done_event_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Created already owned by the calling thread, so the host finds it held from the start. Should
  // the thread end without releasing it, the system marks it abandoned, and a waiting host wakes
  // then too.
  liveness_.Reset(CreateMutexW(nullptr, TRUE, nullptr));
  // This array, the access rights and `remote` share the order of GivenHandle; a new handle needs
  // its place in each.
  const HANDLE sources[kGivenHandleCount] = {request_event_.Get(), done_event_.Get(),
                                             liveness_.Get()};
  const DWORD access[kGivenHandleCount] = {kClientRequestEventAccess, kClientDoneEventAccess,
                                           kClientLivenessAccess};
  for (int i = 0; i < kGivenHandleCount; ++i) {
    if (sources[i] == nullptr || !DuplicateInto(process_.Get(), sources[i], access[i], remote[i])) {
      LogLine(L"failure: cannot give process %lu its handles (error %lu)", client_pid_,
              GetLastError());
      // Takes back the handles given before the failing one and clears their values, so the caller
      // can simply return.
      for (uint32_t& value : remote) {
        CloseInClient(process_.Get(), value);
        value = 0;
      }
      return false;
    }
  }
  return true;
}

// True means the dump stands under its final name, whatever becomes of the folder's trimming or
// the reporter. False makes Run drop the host, whose wait ends when the mutex is released.
bool Session::ServeDump() {
  HANDLE process = process_.Get();
  DWORD thread_id = 0;
  uint32_t exception_pointers = 0;
  AssertionInfo assertion = {};
  // The addresses were fixed at registration, the contents are read now. Any failed read gives up
  // the dump, since these values and the table decide what is written and where.
  if (!ReadClient(process, request_.thread_id_address, &thread_id, sizeof(thread_id)) ||
      !ReadClient(process, request_.exception_address, &exception_pointers,
                  sizeof(exception_pointers)) ||
      !ReadClient(process, request_.assertion_address, &assertion, sizeof(assertion)) ||
      !ReadInfo()) {
    LogLine(L"dump of process %lu failed: its crash description cannot be read", client_pid_);
    return false;
  }
  EXCEPTION_RECORD record = {};
  CONTEXT context = {};
  // A crash description that cannot be read does not stop the dump: it is written without an
  // exception and without the code window, as `context` is then not to be used.
  const bool described = ReadCrashDescription(process, exception_pointers, record, context);
  EXCEPTION_POINTERS pointers = {&record, &context};
  // FALSE because `pointers` leads to the copies in this process, not to addresses in the host.
  MINIDUMP_EXCEPTION_INFORMATION crash_exception = {thread_id, &pointers, FALSE};
  MemoryRegion window = {};
  const bool has_window = described && QueryCodeWindow(process, context.Eip, window);

  // The job only borrows: it points at locals of this function, which must stay alive and
  // unchanged until turn.Write returns.
  DumpJob job;
  job.process = process;
  job.process_id = client_pid_;
  job.flags = static_cast<MINIDUMP_TYPE>(request_.minidump_flags);
  job.exception = described ? &crash_exception : nullptr;
  job.handler_info = MakeServerHandlerInfo(thread_id);
  job.assertion = CarriesAssertion(assertion) ? &assertion : nullptr;
  job.regions = has_window ? &window : nullptr;
  job.region_count = has_window ? 1 : 0;
  // Needs a name of its own: the job keeps a pointer into the vector's storage, which a temporary
  // would free at once.
  const std::vector<uint8_t> annotations = ReadClientAnnotations(process, request_);
  job.annotation_stream = annotations.data();
  job.annotation_stream_bytes = annotations.size();

  wchar_t path[kPathUnits] = {};
  DWORD dump_ms = 0;
  {
    // Lives to the end of this block, so checking and renaming the file still belong to the turn,
    // while telling the host, trimming and the reporter come after it.
    CrashServer::WriterTurn turn(server_, request_seen_);
    if (!turn.taken()) {
      LogLine(L"dump of process %lu not written: it would end after the host stopped waiting "
              L"(%ld dumps ahead, the fastest recent one took %lu ms); the host is told at once",
              client_pid_, turn.ticket().ahead, turn.ticket().estimate_ms);
      return false;
    }
    // The turn may have come late: a host that no longer waits gets no
    // dump started for it.
    const HostWait wait = JudgeHostWait(HasEnded(process), GetTickCount() - request_seen_);
    if (wait != HostWait::kWaits) {
      LogLine(L"dump of process %lu not written: the host stopped waiting (%ls)", client_pid_,
              DescribeHostWait(wait));
      return false;
    }
    wchar_t unfinished[kPathUnits] = {};
    UniqueHandle file;
    // Created only once the turn is held and the host still waits, so the refusals above leave no
    // file behind.
    if (!CreateServerDumpFile(path, unfinished, file)) return false;
    job.file = file.Get();
    const bool written = turn.Write(job);
    // Fetched directly after the write, before another call can replace the thread's last error.
    const DWORD write_error = GetLastError();
    dump_ms = turn.dump_ms();
    const FinishedDump finished = FinishDumpFile(written, write_error, file, unfinished, path);
    if (finished.end != DumpEnd::kNamed) {
      LogFailedDump(finished, path);
      return false;
    }
  }
  LogLine(L"dump of process %lu written: %ls (%lu ms)", client_pid_, LogValue(path).c_str(),
          dump_ms);
  // Begun in time, ended late (a loaded machine): the host could not tell
  // this server it stopped waiting, and writes its own dump too.
  if (JudgeHostWait(false, GetTickCount() - request_seen_) == HostWait::kWaitRanOut) {
    // Only logged: the finished dump is kept and the steps below still run.
    LogLine(L"dump of process %lu ended after the host stopped waiting (%ls): the host writes "
            L"its own too",
            client_pid_, DescribeHostWait(HostWait::kWaitRanOut));
  }
  // The host then waits out its bound instead of going on at once; the
  // dump is whole and stays, and its reporter is still started.
  if (!SetEvent(done_event_.Get())) {
    LogLine(L"failure: cannot tell process %lu its dump is written (error %lu)", client_pid_,
            GetLastError());
  }
  // Comes after the event is set, so that the host does not wait for the folder to be searched and
  // trimmed.
  KeepFolderWithinLimits(path);

  // From the table as ReadInfo fetched it for this dump, so a CMD changed since registration takes
  // effect, and has to be checked again.
  const wchar_t* cmd = Value(kCmdName);
  if (cmd[0] == L'\0') {
    LogLine(L"no bug reporter for process %lu: its CMD is empty", client_pid_);
  } else if (!IsServableReporter(cmd)) {
    LogLine(L"no bug reporter for process %lu: its CMD %ls is no absolute path", client_pid_,
            LogValue(cmd).c_str());
  } else if (LaunchBugReporterFromTable(info_.data(), static_cast<int32_t>(info_.size()),
                                        path) == 0) {
    LogLine(L"bug reporter started for process %lu: %ls", client_pid_, LogValue(cmd).c_str());
  } else {
    LogLine(L"failure: bug reporter %ls for process %lu could not be started",
            LogValue(cmd).c_str(), client_pid_);
  }
  return true;
}

bool Session::CreateServerDumpFile(wchar_t (&path)[kPathUnits], wchar_t (&unfinished)[kPathUnits],
                                   UniqueHandle& file) {
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  // Starts as "exists" only to let the loop run its first attempt.
  DWORD create_error = ERROR_FILE_EXISTS;
  // Only a taken name is tried again, under a time moved on by NextMillisecond. Any other error,
  // such as access denied, ends the loop, since a new name would not cure it.
  for (int attempt = 0; attempt < kDumpNameAttempts && create_error == ERROR_FILE_EXISTS;
       ++attempt, utc = NextMillisecond(utc)) {
    if (!ComposeServerDumpPath(info_.data(), static_cast<int32_t>(info_.size()), utc, path)) {
      LogLine(L"dump of process %lu failed: its dump directory is not absolute or its path "
              L"does not fit",
              client_pid_);
      return false;
    }
    // Once is enough: later attempts change the time in the name, not the directory.
    if (attempt == 0) CreateDumpDirectories(path);
    // Never over an existing file: a name taken by another dump moves on.
    file.Reset(CreateUnfinishedDumpFile(path, unfinished));
    create_error = file ? ERROR_SUCCESS : GetLastError();
  }
  if (file) return true;
  // Names the unfinished file when the attempt got as far as composing its name, otherwise the
  // final path.
  LogLine(L"dump of process %lu failed: cannot create %ls (error %lu)", client_pid_,
          LogValue(unfinished[0] != L'\0' ? unfinished : path).c_str(), create_error);
  return false;
}

void Session::LogFailedDump(const FinishedDump& finished, const wchar_t* path) {
  // A process that ended while it was dumped leaves the writer nothing to
  // read, and a writer still busy when the host's wait ran out is ended:
  // that, not the writer's error, is what happened.
  const HostWait wait = JudgeHostWait(HasEnded(process_.Get()), GetTickCount() - request_seen_);
  // Only a failed write is put down to the host. A file found cut or not renamed keeps its own
  // report even if the host has gone.
  if (finished.end == DumpEnd::kWriterFailed && wait != HostWait::kWaits) {
    LogLine(L"dump of process %lu failed: the host stopped waiting (%ls during the dump of %ls)",
            client_pid_, DescribeHostWait(wait), LogValue(path).c_str());
    return;
  }
  const wchar_t* disk = finished.disk_full ? L"; the disk is full" : L"";
  switch (finished.end) {
    case DumpEnd::kWriterFailed:
      LogLine(L"dump of process %lu failed: the system's writer failed on %ls (error %lu)%ls",
              client_pid_, LogValue(path).c_str(), finished.error, disk);
      break;
    case DumpEnd::kCut:
      LogLine(L"dump of process %lu failed: %ls is not whole (%ls; writer error %lu)%ls; removed",
              client_pid_, LogValue(path).c_str(), DescribeDumpFault(finished.fault),
              finished.error, disk);
      break;
    case DumpEnd::kNotRenamed:
      LogLine(L"dump of process %lu failed: cannot name it %ls (error %lu)%ls; removed",
              client_pid_, LogValue(path).c_str(), finished.error, disk);
      break;
    // ServeDump does not call this for a named dump; the case is there to complete the switch.
    case DumpEnd::kNamed:
      break;
  }
}

// Works in the folder of the dump just written and passes that file's name along, so that
// retention can spare it. Failures are logged and do not affect ServeDump's result.
void Session::KeepFolderWithinLimits(const wchar_t* dump_path) {
  const std::wstring dir = FolderOf(dump_path);
  // Only this host's product's dumps, known by its PID, are the folder's to trim.
  const RetentionOutcome outcome = EnforceDumpRetention(dir, Value(kPidName), server_.retention(),
                                                        FileNameOf(dump_path));
  // The outcome lists bare file names; the folder is put in front before escaping, so the log
  // shows whole paths.
  const auto logged = [&dir](const std::wstring& name) { return LogValue(dir + L"\\" + name); };
  for (const DumpFileInfo& removed : outcome.removed) {
    LogLine(L"removed by retention: %ls", logged(removed.name).c_str());
  }
  for (const std::wstring& unfinished : outcome.removed_unfinished) {
    LogLine(L"removed by retention: %ls, a dump never finished", logged(unfinished).c_str());
  }
  for (const RetentionFailure& failed : outcome.failed) {
    // A link is passed over on purpose, so it is logged as left alone and not as a failure.
    if (failed.error == kRetentionLinkError) {
      LogLine(L"retention leaves %ls alone: a link", logged(failed.name).c_str());
      continue;
    }
    LogLine(L"failure: retention cannot remove %ls (error %lu); the next oldest is tried",
            logged(failed.name).c_str(), failed.error);
  }
}

}  // namespace server
}  // namespace crash
