// A client of the real server's pipe that the test plays byte for byte,
// each operation bounded: for requests no module would send.
#pragma once

#include "pipe_fixtures.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {

constexpr DWORD kAnswerMs = 10000;

inline uint32_t Address(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

inline HANDLE FromValue(uint32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

// A client end of the server's pipe in message mode, for overlapped use.
inline UniqueFile OpenClient() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFile pipe(CreateFileW(kServerPipeName, kPipeAccess, 0, nullptr, OPEN_EXISTING,
                                  kPipeOpenFlags | FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr);
      return pipe;
    }
    if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(kServerPipeName, kAnswerMs)) break;
  }
  return UniqueFile();
}

inline bool WriteBytes(HANDLE pipe, const void* data, DWORD size) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED io = {};
  io.hEvent = event.Get();
  DWORD bytes = 0;
  return FinishIo(pipe, WriteFile(pipe, data, size, nullptr, &io), io, kAnswerMs, bytes);
}

inline bool ReadBytes(HANDLE pipe, void* out, DWORD size, DWORD& bytes) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED io = {};
  io.hEvent = event.Get();
  return FinishIo(pipe, ReadFile(pipe, out, size, nullptr, &io), io, kAnswerMs, bytes);
}

// The three crash fields, as a client holds them.
struct CrashFields {
  DWORD thread_id;
  EXCEPTION_POINTERS* exception;
  AssertionInfo assertion;
};

inline PipeMessage RequestFor(const CrashFields& fields, const ClientInfoEntry* entries,
                              uint32_t count) {
  PipeMessage m = {};
  m.kind = kRegisterRequest;
  m.peer_id = GetCurrentProcessId();
  m.minidump_flags = MiniDumpNormal;
  m.thread_id_address = Address(&fields.thread_id);
  m.exception_address = Address(&fields.exception);
  m.assertion_address = Address(&fields.assertion);
  m.info_entries_address = Address(entries);
  m.info_entry_count = count;
  return m;
}

// This process registered by hand: the reply's handles, once confirmed.
struct RawRegistration {
  UniqueHandle request_event;
  UniqueHandle done_event;
  UniqueHandle liveness;
  bool ok() const { return static_cast<bool>(request_event); }
};

inline RawRegistration RegisterByHand(const PipeMessage& request) {
  RawRegistration registration;
  UniqueFile pipe = OpenClient();
  if (!pipe || !WriteBytes(pipe.Get(), &request, sizeof(request))) return registration;
  PipeMessage reply = {};
  DWORD bytes = 0;
  if (!ReadBytes(pipe.Get(), &reply, sizeof(reply), bytes) || bytes != sizeof(reply) ||
      !IsWellFormedReply(reply)) {
    return registration;
  }
  const PipeMessage confirm = MakeRegisterConfirm();
  if (!WriteBytes(pipe.Get(), &confirm, sizeof(confirm))) return registration;
  registration.request_event.Reset(FromValue(reply.request_event));
  registration.done_event.Reset(FromValue(reply.done_event));
  registration.liveness.Reset(FromValue(reply.liveness_handle));
  return registration;
}

}  // namespace test
}  // namespace crash
