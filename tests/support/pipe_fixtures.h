// What the client's tests need around the fixed pipe name: a pipe of that
// name served by the test itself (for what the real crash server never
// does), a raw client end, the real crash_server.exe as a process, and a
// table and an exception to register and request with.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "crash_server_process.h"
#include "module/arguments.h"
#include "module/module_state.h"
#include "server_client/server_client.h"
#include "test_files.h"
#include "win/win.h"

namespace crash {
namespace test {

constexpr DWORD kFixtureWaitMs = 10000;

// A fresh OVERLAPPED and event per operation, each operation bounded.
inline bool FinishIo(HANDLE pipe, BOOL started, OVERLAPPED& io, DWORD timeout_ms, DWORD& bytes) {
  bytes = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  if (WaitForSingleObject(io.hEvent, timeout_ms) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &io);
    GetOverlappedResult(pipe, &io, &bytes, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &io, &bytes, TRUE) != FALSE;
}

// One instance of the server's pipe, served by the test's own threads.
class TestPipe {
 public:
  explicit TestPipe(DWORD in_buffer_bytes = 4096)
      : pipe_(CreateNamedPipeW(kServerPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                               in_buffer_bytes, 0, nullptr)) {}
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;
  // A connect still pending writes into listen_io_: cancel and finish it first.
  ~TestPipe() {
    if (!listening_) return;
    CancelIoEx(pipe_.Get(), &listen_io_);
    DWORD bytes = 0;
    GetOverlappedResult(pipe_.Get(), &listen_io_, &bytes, TRUE);
  }
  bool ok() const { return static_cast<bool>(pipe_); }
  HANDLE get() const { return pipe_.Get(); }

  // Puts the instance into listening state (again).
  void Listen() {
    if (listening_) return;
    listen_event_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    listen_io_ = OVERLAPPED();
    listen_io_.hEvent = listen_event_.Get();
    connected_ = ConnectNamedPipe(pipe_.Get(), &listen_io_) || GetLastError() == ERROR_PIPE_CONNECTED;
    listening_ = !connected_ && GetLastError() == ERROR_IO_PENDING;
  }
  // True when a client is connected, or connects within the bound.
  bool AwaitClient(DWORD timeout_ms) {
    if (listening_ && WaitForSingleObject(listen_event_.Get(), timeout_ms) == WAIT_OBJECT_0) {
      DWORD bytes = 0;
      connected_ = GetOverlappedResult(pipe_.Get(), &listen_io_, &bytes, TRUE) != FALSE;
      listening_ = false;
    }
    return connected_;
  }
  bool Connect(DWORD timeout_ms) {
    Listen();
    return AwaitClient(timeout_ms);
  }
  void Disconnect() {
    DisconnectNamedPipe(pipe_.Get());
    connected_ = false;
  }

  // One message into `out`; `bytes` is what arrived. False on a time-out,
  // a broken pipe, or a message longer than `size`.
  bool Read(void* out, DWORD size, DWORD& bytes, DWORD timeout_ms) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED io = {};
    io.hEvent = event.Get();
    const BOOL started = ReadFile(pipe_.Get(), out, size, nullptr, &io);
    return FinishIo(pipe_.Get(), started, io, timeout_ms, bytes);
  }
  bool Write(const void* data, DWORD size) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED io = {};
    io.hEvent = event.Get();
    const BOOL started = WriteFile(pipe_.Get(), data, size, nullptr, &io);
    DWORD bytes = 0;
    return FinishIo(pipe_.Get(), started, io, kFixtureWaitMs, bytes) && bytes == size;
  }

 private:
  UniqueFile pipe_;
  UniqueHandle listen_event_;
  OVERLAPPED listen_io_ = {};
  bool listening_ = false;
  bool connected_ = false;
};

// A client end opened the way the module opens it, without its checks.
// With `wait_ms`, a busy pipe is waited for once, as the module does.
inline UniqueFile OpenRawClient(DWORD wait_ms = 0) {
  UniqueFile pipe(CreateFileW(kServerPipeName, kPipeAccess, 0, nullptr, OPEN_EXISTING,
                                kPipeOpenFlags, nullptr));
  if (!pipe && wait_ms != 0 && GetLastError() == ERROR_PIPE_BUSY &&
      WaitNamedPipeW(kServerPipeName, wait_ms)) {
    pipe.Reset(CreateFileW(kServerPipeName, kPipeAccess, 0, nullptr, OPEN_EXISTING,
                           kPipeOpenFlags, nullptr));
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (pipe) SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr);
  return pipe;
}

inline bool IsMessageReadMode(HANDLE pipe) {
  DWORD state = 0;
  return GetNamedPipeHandleState(pipe, &state, nullptr, nullptr, nullptr, nullptr, 0) &&
         (state & PIPE_READMODE_MESSAGE) != 0;
}

// The five values of a host, as the module would hold them.
struct HostTable {
  HostTable(int32_t pid, const std::wstring& vid, const std::wstring& cmd,
            const std::wstring& para, const std::wstring& dmpdir) {
    filled = FillClientInfo(pid, vid.c_str(), cmd.c_str(), para.c_str(), dmpdir.c_str(), entries);
    table = {entries, kClientInfoCount};
  }
  ClientInfoEntry entries[kClientInfoCount] = {};
  ClientInfoTable table = {};
  bool filled = false;
};

// An exception as the interception would pass it: a record and the
// requesting thread's own context.
struct TestException {
  explicit TestException(DWORD code) {
    record.ExceptionCode = code;
    RtlCaptureContext(&context);
    record.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(context.Eip));
    pointers = {&record, &context};
  }
  EXCEPTION_RECORD record = {};
  CONTEXT context = {};
  EXCEPTION_POINTERS pointers = {};
};

}  // namespace test
}  // namespace crash
