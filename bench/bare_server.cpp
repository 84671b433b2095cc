// bare_server --ready-event NAME: the bare out-of-process baseline. It binds
// MiniDumpWriteDump once and sets the same symbol options as the crash
// server, and then, for each host that registers on kBarePipeName, waits for
// its request event, writes its dump with the same call into a new file,
// and sets its done event. Runs until it is ended.
#include <windows.h>
#include <dbghelp.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>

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
  crash::UniqueHandle process;
  crash::UniqueHandle request;
  crash::UniqueHandle done;
  bench::BareRegistration registration = {};
};

bool ReadHost(HANDLE process, uint32_t address, void* out, SIZE_T size) {
  SIZE_T read = 0;
  return ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)),
                           out, size, &read) &&
         read == size;
}

DWORD WINAPI RunSession(LPVOID parameter) {
  std::unique_ptr<Session> session(static_cast<Session*>(parameter));
  const HANDLE waits[] = {session->request.Get(), session->process.Get()};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
  bench::BareCrashFields fields = {};
  if (!ReadHost(session->process.Get(), session->registration.fields_address, &fields,
                sizeof(fields))) {
    return 0;
  }
  crash::UniqueFile file(CreateFileW(session->registration.dump_path, GENERIC_WRITE, 0,
                                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 0;
  MINIDUMP_EXCEPTION_INFORMATION info = {
      fields.thread_id,
      reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<uintptr_t>(fields.exception_pointers)),
      TRUE};
  const BOOL written = write_dump(session->process.Get(), session->registration.process_id,
                                  file.Get(), MiniDumpNormal, &info, nullptr, nullptr);
  file.Reset();
  if (written) SetEvent(session->done.Get());
  return 0;
}

// Reads one registration, opens the host and its two events, answers.
void Register(HANDLE pipe) {
  auto session = std::make_unique<Session>();
  DWORD bytes = 0;
  bench::BareReply reply = {0};
  if (ReadFile(pipe, &session->registration, sizeof(session->registration), &bytes, nullptr) &&
      bytes == sizeof(session->registration)) {
    const DWORD pid = session->registration.process_id;
    session->process.Reset(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid));
    wchar_t name[64];
    bench::BareEventName(name, pid, L"request");
    session->request.Reset(OpenEventW(SYNCHRONIZE, FALSE, name));
    bench::BareEventName(name, pid, L"done");
    session->done.Reset(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
    reply.accepted = session->process && session->request && session->done;
  }
  if (reply.accepted) {
    // The session's thread owns it from here.
    crash::UniqueHandle thread(CreateThread(nullptr, 0, RunSession, session.get(), 0, nullptr));
    if (thread) {
      session.release();
    } else {
      reply.accepted = 0;
    }
  }
  WriteFile(pipe, &reply, sizeof(reply), &bytes, nullptr);
  FlushFileBuffers(pipe);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t* ready = bench::ArgumentAfter(argc, argv, L"--ready-event");

  crash::UniqueLibrary dbghelp(LoadLibraryW(L"dbghelp.dll"));
  write_dump = dbghelp.Bind<MiniDumpWriteDumpFn>("MiniDumpWriteDump");
  auto set_options = dbghelp.Bind<SymSetOptionsFn>("SymSetOptions");
  if (write_dump == nullptr) return 1;
  if (set_options != nullptr) set_options(SYMOPT_DEFERRED_LOADS);

  bool signalled = false;
  for (;;) {
    crash::UniqueFile pipe(CreateNamedPipeW(bench::kBarePipeName, PIPE_ACCESS_DUPLEX,
                                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                              PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
    if (!pipe) return 1;
    if (!signalled && ready != nullptr) {
      crash::UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, ready));
      if (event) SetEvent(event.Get());
      signalled = true;
    }
    if (ConnectNamedPipe(pipe.Get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      Register(pipe.Get());
    }
    DisconnectNamedPipe(pipe.Get());
  }
}
