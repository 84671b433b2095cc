// bare_server --ready-event NAME: the bare out-of-process baseline. It binds
// MiniDumpWriteDump once and sets the same symbol options as the crash
// server, and then, for each host that registers on kBarePipeName, waits for
// its request event, writes its dump with the same call into a new file,
// and sets its done event. Runs until it is ended.
#include <windows.h>
#include <dbghelp.h>
#include <shellapi.h>

#include <cstdio>

#include "bare_protocol.h"
#include "bench_record.h"

namespace {

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);
using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);

MiniDumpWriteDumpFn write_dump = nullptr;

struct Session {
  HANDLE process = nullptr;
  HANDLE request = nullptr;
  HANDLE done = nullptr;
  bench::BareRegistration registration = {};
};

bool ReadHost(HANDLE process, uint32_t address, void* out, SIZE_T size) {
  SIZE_T read = 0;
  return ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)),
                           out, size, &read) &&
         read == size;
}

DWORD WINAPI RunSession(LPVOID parameter) {
  Session* session = static_cast<Session*>(parameter);
  const HANDLE waits[] = {session->request, session->process};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
    bench::BareCrashFields fields = {};
    HANDLE file = INVALID_HANDLE_VALUE;
    if (ReadHost(session->process, session->registration.fields_address, &fields,
                 sizeof(fields))) {
      file = CreateFileW(session->registration.dump_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file != INVALID_HANDLE_VALUE) {
      MINIDUMP_EXCEPTION_INFORMATION info = {
          fields.thread_id,
          reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<uintptr_t>(fields.exception_pointers)),
          TRUE};
      const BOOL written =
          write_dump(session->process, session->registration.process_id, file, MiniDumpNormal,
                     &info, nullptr, nullptr);
      CloseHandle(file);
      if (written) SetEvent(session->done);
    }
  }
  CloseHandle(session->done);
  CloseHandle(session->request);
  CloseHandle(session->process);
  delete session;
  return 0;
}

// Reads one registration, opens the host and its two events, answers.
void Register(HANDLE pipe) {
  Session* session = new Session;
  DWORD bytes = 0;
  bench::BareReply reply = {0};
  if (ReadFile(pipe, &session->registration, sizeof(session->registration), &bytes, nullptr) &&
      bytes == sizeof(session->registration)) {
    const DWORD pid = session->registration.process_id;
    session->process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE,
                                   FALSE, pid);
    wchar_t name[64];
    bench::BareEventName(name, pid, L"request");
    session->request = OpenEventW(SYNCHRONIZE, FALSE, name);
    bench::BareEventName(name, pid, L"done");
    session->done = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    reply.accepted = session->process && session->request && session->done;
  }
  HANDLE thread = nullptr;
  if (reply.accepted) thread = CreateThread(nullptr, 0, RunSession, session, 0, nullptr);
  if (thread == nullptr) {
    reply.accepted = 0;
    if (session->process) CloseHandle(session->process);
    if (session->request) CloseHandle(session->request);
    if (session->done) CloseHandle(session->done);
    delete session;
  } else {
    CloseHandle(thread);
  }
  WriteFile(pipe, &reply, sizeof(reply), &bytes, nullptr);
  FlushFileBuffers(pipe);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t* ready = bench::ArgumentAfter(argc, argv, L"--ready-event");

  HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll");
  if (dbghelp == nullptr) return 1;
  write_dump = reinterpret_cast<MiniDumpWriteDumpFn>(
      reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  auto set_options = reinterpret_cast<SymSetOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymSetOptions")));
  if (write_dump == nullptr) return 1;
  if (set_options != nullptr) set_options(SYMOPT_DEFERRED_LOADS);

  bool signalled = false;
  for (;;) {
    HANDLE pipe = CreateNamedPipeW(bench::kBarePipeName, PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    if (!signalled && ready != nullptr) {
      HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready);
      if (event != nullptr) {
        SetEvent(event);
        CloseHandle(event);
      }
      signalled = true;
    }
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) Register(pipe);
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
}
