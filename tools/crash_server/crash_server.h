// The crash server: listens on the fixed pipe, starts a session for every
// host that connects, and stops so that no dump in progress is cut.
#pragma once

#include <windows.h>

#include "dump/dump_writer.h"
#include "server_client/account.h"
#include "server_logic.h"
#include "win/win.h"
#include "writer_process.h"
#include "writer_queue.h"

namespace crash {
namespace server {

enum class StartResult {
  kServing,
  kPipeTaken,  // another server, or another program, holds the name
  kFailed,
};

class CrashServer {
 public:
  // Lives until the process ends unless Stop() saw every session end: a
  // session still writing a dump uses it.
  CrashServer(bool once, const RetentionLimits& retention);
  CrashServer(const CrashServer&) = delete;
  CrashServer& operator=(const CrashServer&) = delete;

  StartResult Start();
  // Set by a stop request, or after the first dump with --once.
  HANDLE stop_event() const { return stop_event_.Get(); }
  void RequestStop() { SetEvent(stop_event_.Get()); }
  // Requests a stop, then waits up to kStopWaitMs for the listeners and
  // the sessions, so that a dump in progress is finished. True when every
  // one ended in time.
  bool Stop();
  // With --once: whether that first dump was written.
  bool once_dump_written() const { return once_dump_written_ != 0; }

  // What sessions share.
  bool stopping() const { return WaitForSingleObject(stop_event_.Get(), 0) == WAIT_OBJECT_0; }
  PSID account() const { return account_.sid(); }
  // One dump's turn at one of the server's writers (see WriterQueue): a
  // session holds it from the creation of the dump's file to its end, so
  // that no file waits empty for the writer.
  class WriterTurn {
   public:
    // `request_tick`: when the host's wait began.
    WriterTurn(CrashServer& server, DWORD request_tick)
        : server_(server),
          request_tick_(request_tick),
          ticket_(server.writers_.Take(request_tick)) {}
    ~WriterTurn();
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;
    // False when the host's wait would run out before this dump ended.
    bool taken() const { return ticket_.taken; }
    const WriterQueue::Ticket& ticket() const { return ticket_; }
    // Hands the dump to the turn's writer process; when that process ends,
    // gives no answer in time or cannot be started, the server's own
    // writer writes it into the same file, emptied first.
    bool Write(DumpJob& job);
    // How long the writing took.
    DWORD dump_ms() const { return dump_ms_; }

   private:
    CrashServer& server_;
    const DWORD request_tick_;
    const WriterQueue::Ticket ticket_;
    DWORD dump_ms_ = 0;
  };
  void DumpServed(bool written);
  const RetentionLimits& retention() const { return retention_; }

 private:
  struct PipeSecurity {
    SECURITY_DESCRIPTOR descriptor;
    alignas(DWORD) unsigned char acl[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) +
                                                        SECURITY_MAX_SID_SIZE)];
    alignas(DWORD) unsigned char system_sid[SECURITY_MAX_SID_SIZE];
    SECURITY_ATTRIBUTES attributes;
  };
  // What a listener thread starts with: the instance it listens on.
  struct ListenerStart {
    CrashServer* server;
    HANDLE instance;
  };

  bool BuildPipeSecurity();
  HANDLE CreateInstance(bool first);
  // A thread that listens on `instance`; it owns the instance only when
  // this returns true.
  bool StartListener(HANDLE instance);
  static DWORD WINAPI RunListener(LPVOID start);
  static DWORD WINAPI RunSession(LPVOID session);
  // Listens until a host connects, then serves that host on this same
  // thread while a new listener takes over.
  void Listen(UniqueHandle instance);
  // Counts a session in, unless kMaxSessions are served already.
  bool AdmitSession();
  void SessionEnded() { InterlockedDecrement(&sessions_); }
  void ThreadEnded() { InterlockedDecrement(&threads_); }
  void ServeSession(UniqueHandle connected);
  // The server's own writer, for a dump its writer process did not write.
  bool WriteItself(DumpJob& job);
  void StartSession(UniqueHandle connected);

  const bool once_;
  const RetentionLimits retention_;
  UniqueHandle stop_event_;
  ProcessAccount account_;
  PipeSecurity security_;
  UniqueLibrary dbghelp_;
  MiniDumpWriteDumpFn write_dump_ = nullptr;
  // Deferred loads for each dump: without them every dump parses the debug
  // information of every module of the host.
  SymbolOptionCalls symbol_options_;
  // The own writer's callers take it in turn.
  CriticalSection own_writer_lock_;
  WriterQueue writers_;
  // Ends the writer processes when the server ends, even killed: a writer
  // left behind would hold the dump's unfinished file open.
  UniqueHandle writer_job_;
  WriterProcess writer_processes_[kWriters];
  volatile LONG sessions_ = 0;
  // Listener and session threads still running.
  volatile LONG threads_ = 0;
  volatile LONG once_finished_ = 0;
  volatile LONG once_dump_written_ = 0;
  bool started_ = false;
};

}  // namespace server
}  // namespace crash
