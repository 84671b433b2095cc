// One host's session with the server: its registration, then the dumps it
// asks for until it ends, tears its registration down, or the server stops.
#pragma once

#include <windows.h>

#include <vector>

#include "records/client_info.h"
#include "server_client/wire.h"
#include "win/win.h"

namespace crash {
namespace server {

class CrashServer;

// What the host is given at registration, in the reply's order: the event it
// sets to ask for a dump, the one the server sets when the dump is written,
// and the mutex the server holds while it can serve.
enum GivenHandle { kGivenRequestEvent, kGivenDoneEvent, kGivenLiveness, kGivenHandleCount };

class Session {
 public:
  Session(CrashServer& server, UniqueHandle pipe);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session's thread: registers the host and serves it.
  void Run();
  CrashServer& server() const { return server_; }

 private:
  bool Register();
  // Gives the host its handles; on any failure nothing given is left in the
  // host.
  bool GiveHandles(uint32_t (&remote)[kGivenHandleCount]);
  bool ServeDump();
  // Keeps the dump's folder within the server's limits; never removes the
  // dump just written.
  void KeepFolderWithinLimits(const wchar_t* dump_path);
  // The client's table, read anew: the host's values as they are now.
  bool ReadInfo();
  const wchar_t* Value(const wchar_t* name) const;

  CrashServer& server_;
  UniqueHandle pipe_;
  PipeMessage request_ = {};
  DWORD client_pid_ = 0;
  UniqueHandle process_;
  UniqueHandle request_event_;
  UniqueHandle done_event_;
  // Owned by the session's thread while it can serve the client.
  UniqueHandle liveness_;
  std::vector<ClientInfoEntry> info_;
};

}  // namespace server
}  // namespace crash
