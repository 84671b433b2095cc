// The crash server: serves the module's hosts on the fixed pipe, writes the
// minidump of a host that asks for one and starts its bug reporter.
#pragma once

#include <windows.h>

#include "server_client/server_client.h"
#include "server_logic.h"
#include "win/win.h"

namespace crash {
namespace server {

enum class StartResult {
  kServing,
  kPipeTaken,  // another server, or another program, holds the name
  kFailed,
};

// One line on the standard error stream, whole even when threads log at once.
void LogLine(const wchar_t* format, ...);

// Lives until the process ends: its listener and session threads run until
// then, and the system releases what they hold, the liveness mutexes among
// them, so that every registered host learns at once that no dump will come.
class CrashServer {
 public:
  explicit CrashServer(bool once);
  CrashServer(const CrashServer&) = delete;
  CrashServer& operator=(const CrashServer&) = delete;

  StartResult Start();
  // Set by a stop request, or after the first dump with --once.
  HANDLE stop_event() const { return stop_event_.Get(); }
  // With --once: whether that first dump was written.
  bool once_dump_written() const { return once_dump_written_ != 0; }
  void RequestStop() { SetEvent(stop_event_.Get()); }

 private:
  struct PipeSecurity {
    SECURITY_DESCRIPTOR descriptor;
    alignas(DWORD) unsigned char acl[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) +
                                                        SECURITY_MAX_SID_SIZE)];
    alignas(DWORD) unsigned char system_sid[SECURITY_MAX_SID_SIZE];
    SECURITY_ATTRIBUTES attributes;
  };
  struct Listener {
    CrashServer* server;
    HANDLE first_instance;  // created at start; the listener owns it
  };
  struct Session;

  bool BuildPipeSecurity();
  HANDLE CreateInstance(bool first);
  static DWORD WINAPI RunListener(LPVOID listener);
  static DWORD WINAPI RunSession(LPVOID session);
  void Listen(UniqueHandle instance);
  bool Register(Session& session);
  bool ServeDump(Session& session);
  void FinishOnce(bool written);

  const bool once_;
  UniqueHandle stop_event_;
  ProcessAccount account_;
  PipeSecurity security_;
  UniqueLibrary dbghelp_;
  MiniDumpWriteDumpFn write_dump_ = nullptr;
  // The system's writer is not safe for several threads at once.
  CriticalSection dump_lock_;
  volatile LONG sessions_ = 0;
  volatile LONG once_finished_ = 0;
  volatile LONG once_dump_written_ = 0;
  Listener listeners_[kListenerCount] = {};
};

}  // namespace server
}  // namespace crash
