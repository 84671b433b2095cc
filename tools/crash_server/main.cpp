// crash_server: writes the minidumps of the module's hosts that register
// with it, and starts their bug reporters. See kUsageText.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <new>

#include "crash_server.h"
#include "server_log.h"
#include "writer_process.h"

namespace {

crash::server::CrashServer* running_server = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (running_server != nullptr) running_server->RequestStop();
      return TRUE;
    default:
      return FALSE;
  }
}

void SignalReady(const wchar_t* name) {
  crash::UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
  if (!ready || !SetEvent(ready.Get())) {
    const DWORD error = GetLastError();
    crash::server::LogLine(L"failure: cannot set the ready event %ls (error %lu)",
                           crash::server::LogValue(name).c_str(), error);
  }
}

}  // namespace

int main() {
  using namespace crash::server;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // Started by a server as one of its writer processes.
  WriterArguments writer;
  if (argv != nullptr && ParseWriterArguments(argc, argv, writer)) {
    return RunWriterProcess(writer);
  }
  ServerOptions options;
  if (argv == nullptr || !ParseServerArguments(argc, argv, options)) {
    std::fputs(kUsageText, stderr);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsageText, stdout);
    return kExitOk;
  }

  // Never destroyed: a session still writing when the stop's wait runs out
  // uses it until the process ends.
  auto* server = new (std::nothrow) CrashServer(options.once, options.retention);
  if (server == nullptr) return kExitStartFailed;
  switch (server->Start()) {
    case StartResult::kServing:
      break;
    case StartResult::kPipeTaken:
      LogLine(L"refusing to start: %ls is already served by another crash server or program",
              crash::kServerPipeName);
      return kExitPipeTaken;
    case StartResult::kFailed:
      return kExitStartFailed;
  }
  running_server = server;
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
  if (options.ready_event != nullptr) SignalReady(options.ready_event);

  WaitForSingleObject(server->stop_event(), INFINITE);
  LogLine(L"stopping");
  if (!server->Stop()) LogLine(L"stopped with a dump still being written; it is not kept");
  if (options.once && !server->once_dump_written()) return kExitDumpFailed;
  return kExitOk;
}
