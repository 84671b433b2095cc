#include "server_logic.h"

#include <cstring>

namespace crash {
namespace server {

bool IsValidRegisterRequest(const PipeMessage& request, DWORD bytes, DWORD pipe_client_pid) {
  if (bytes != sizeof(PipeMessage)) return false;
  if (request.kind != kRegisterRequest) return false;
  if (request.peer_id == 0 || request.peer_id != pipe_client_pid) return false;
  if ((request.minidump_flags & ~static_cast<uint32_t>(MiniDumpValidTypeFlags)) != 0) return false;
  if (request.thread_id_address == 0 || request.exception_address == 0 ||
      request.assertion_address == 0) {
    return false;
  }
  if (request.info_entries_address == 0 || request.info_entry_count == 0 ||
      request.info_entry_count > kMaxClientInfoEntries) {
    return false;
  }
  return request.request_event == 0 && request.done_event == 0 && request.liveness_handle == 0;
}

bool IsValidRegisterConfirm(const PipeMessage& confirm, DWORD bytes) {
  const PipeMessage expected = MakeRegisterConfirm();
  return bytes == sizeof(PipeMessage) && std::memcmp(&confirm, &expected, sizeof(expected)) == 0;
}

bool IsServableClientAccount(PSID client, PSID server) {
  if (client == nullptr || server == nullptr) return false;
  if (!IsValidSid(client) || !IsValidSid(server)) return false;
  return EqualSid(client, server) != FALSE;
}

PipeMessage MakeRegisterReply(DWORD server_pid, uint32_t request_event, uint32_t done_event,
                              uint32_t liveness_handle) {
  PipeMessage reply = {};
  reply.kind = kRegisterReply;
  reply.peer_id = server_pid;
  reply.request_event = request_event;
  reply.done_event = done_event;
  reply.liveness_handle = liveness_handle;
  return reply;
}

void TerminateClientInfo(ClientInfoEntry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].name[kNameUnits - 1] = L'\0';
    entries[i].value[kValueUnits - 1] = L'\0';
  }
}

bool ComposeServerDumpPath(const ClientInfoEntry* entries, uint32_t count, const SYSTEMTIME& utc,
                           wchar_t (&out)[kPathUnits]) {
  out[0] = L'\0';
  const int32_t n = static_cast<int32_t>(count);
  const wchar_t* dir = FindClientValue(entries, n, kDmpDirName);
  if (dir == nullptr || dir[0] == L'\0') return false;
  wchar_t dump_id[kDumpIdUnits] = {};
  if (!FormatDumpId(utc, dump_id)) return false;
  return ComposeDumpFilePath(dir, FindClientValue(entries, n, kPidName),
                             FindClientValue(entries, n, kVidName), dump_id, out);
}

HandlerInfoStream MakeServerHandlerInfo(DWORD requester_thread_id) {
  return HandlerInfoStream{kRequesterThreadValid, 0, requester_thread_id};
}

bool CarriesAssertion(const AssertionInfo& record) { return record.type != kAssertionNone; }

bool ParseServerArguments(int argc, const wchar_t* const* argv, ServerOptions& out) {
  out = ServerOptions();
  for (int i = 1; i < argc; ++i) {
    const wchar_t* arg = argv[i];
    if (TextEquals(arg, L"--help") || TextEquals(arg, L"-h") || TextEquals(arg, L"/?")) {
      out.help = true;
    } else if (TextEquals(arg, L"--once")) {
      out.once = true;
    } else if (TextEquals(arg, L"--ready-event") && i + 1 < argc && argv[i + 1][0] != L'\0') {
      out.ready_event = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

const char kUsageText[] =
    "usage: crash_server [--once] [--ready-event NAME] [--help]\n"
    "\n"
    "Serves the crash-handling module's hosts on the pipe \\\\.\\pipe\\kx\\dorvi.\n"
    "Every host that initialises the module while this server runs registers\n"
    "with it and leaves its dumps to it. When a registered host crashes (or\n"
    "reports an invalid parameter or a pure virtual call), the server writes\n"
    "the host's minidump into the host's DMPDIR as PID_VID_<UTC time>.dmp,\n"
    "creating missing directories, and then starts the host's bug reporter\n"
    "(CMD) with the same command line an in-process dump would give it.\n"
    "\n"
    "Only hosts of this server's own user account on this machine are served.\n"
    "A second server, or any other program that already holds the pipe name,\n"
    "makes this one refuse to start.\n"
    "\n"
    "One line goes to the standard error stream for every registration, dump\n"
    "(with its path), bug-reporter start and failure. The server runs until\n"
    "Ctrl+C or until its console closes.\n"
    "\n"
    "  --once               exit after the first dump request has been handled\n"
    "  --ready-event NAME   set the existing named event NAME once the pipe is\n"
    "                       served (for scripts and tests that start the server)\n"
    "  --help               show this text\n"
    "\n"
    "Exit codes: 0 stopped (or, with --once, the dump was written); 1 with\n"
    "--once, the dump failed; 2 bad arguments; 3 the pipe name is already\n"
    "served; 4 the server could not start.\n";

bool IsAbsoluteDrivePath(const wchar_t* dir) {
  if (dir == nullptr) return false;
  const wchar_t letter = dir[0];
  const bool is_letter = (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
  return is_letter && dir[1] == L':' && dir[2] == L'\\';
}

SYSTEMTIME NextMillisecond(const SYSTEMTIME& utc) {
  FILETIME file_time = {};
  SYSTEMTIME next = utc;
  if (!SystemTimeToFileTime(&utc, &file_time)) return next;
  ULARGE_INTEGER ticks;
  ticks.LowPart = file_time.dwLowDateTime;
  ticks.HighPart = file_time.dwHighDateTime;
  ticks.QuadPart += 10000;  // 100-ns units
  file_time.dwLowDateTime = ticks.LowPart;
  file_time.dwHighDateTime = ticks.HighPart;
  FileTimeToSystemTime(&file_time, &next);
  return next;
}

}  // namespace server
}  // namespace crash
