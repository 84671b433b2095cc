// Both halves of the registration exchange on the pipe: the wire record and
// what each side sends and accepts.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace crash {

constexpr wchar_t kServerPipeName[] = L"\\\\.\\pipe\\kx\\dorvi";

enum PipeMessageKind : uint32_t {
  kRegisterRequest = 1,
  kRegisterReply = 2,
  kRegisterConfirm = 3,
};

// The wire record of the registration exchange: eleven little-endian
// 32-bit fields; addresses and handles are the client's own.
struct PipeMessage {
  uint32_t kind;
  uint32_t peer_id;
  uint32_t minidump_flags;
  uint32_t thread_id_address;
  uint32_t exception_address;
  uint32_t assertion_address;
  uint32_t info_entries_address;
  uint32_t info_entry_count;
  uint32_t request_event;
  uint32_t done_event;
  uint32_t liveness_handle;
};
static_assert(sizeof(PipeMessage) == 44, "wire record");
static_assert(offsetof(PipeMessage, peer_id) == 4, "wire record");
static_assert(offsetof(PipeMessage, thread_id_address) == 12, "wire record");
static_assert(offsetof(PipeMessage, info_entry_count) == 28, "wire record");
static_assert(offsetof(PipeMessage, request_event) == 32, "wire record");
static_assert(offsetof(PipeMessage, liveness_handle) == 40, "wire record");

// An address of this 32-bit process as the wire carries it.
inline uint32_t WireAddress(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// More client information than any host of this module sends; a bigger
// count is refused rather than read.
constexpr uint32_t kMaxClientInfoEntries = 64;

// The client's half.

// The system ignores a handle value's low two bits: values that differ only
// there name one handle.
constexpr uint32_t kHandleTagBits = 3;
bool IsSameHandleValue(uint32_t a, uint32_t b);

// Kind 2 with a nonzero peer id and three nonzero handles, distinct even
// with their tag bits masked: the client closes each of them once, so one
// handle named twice would close a handle that is no longer the server's,
// and a request event that is also the done event would answer every dump
// request by itself. Values with the top bit set are pseudo handles (the
// current process or thread), never a server's gift.
bool IsWellFormedReply(const PipeMessage& reply);

// Kind 3 and forty zero bytes.
PipeMessage MakeRegisterConfirm();

// The server's half.

// A RegisterRequest of exactly 44 bytes whose peer id is the process the
// pipe reports for its client, with the three crash-field addresses, a
// table of 1 to kMaxClientInfoEntries entries, dump flags the writer knows,
// and zero where the reply's handles go.
bool IsValidRegisterRequest(const PipeMessage& request, DWORD bytes, DWORD pipe_client_pid);

PipeMessage MakeRegisterReply(DWORD server_pid, uint32_t request_event, uint32_t done_event,
                              uint32_t liveness_handle);

// Exactly the 44 bytes of MakeRegisterConfirm.
bool IsValidRegisterConfirm(const PipeMessage& confirm, DWORD bytes);

}  // namespace crash
