// The registration exchange's checks, as pure functions of the bytes.
#include "server_client/wire.h"

#include <dbghelp.h>

#include <cstring>

namespace crash {
namespace {

constexpr uint32_t kPseudoHandleBit = 0x80000000;

}  // namespace

bool IsSameHandleValue(uint32_t a, uint32_t b) {
  return (a & ~kHandleTagBits) == (b & ~kHandleTagBits);
}

bool IsWellFormedReply(const PipeMessage& reply) {
  if (reply.kind != kRegisterReply) return false;
  if (reply.peer_id == 0) return false;
  const uint32_t handles[] = {reply.request_event, reply.done_event, reply.liveness_handle};
  for (uint32_t value : handles) {
    // A value of tag bits alone names no handle either.
    if (IsSameHandleValue(value, 0) || (value & kPseudoHandleBit) != 0) return false;
  }
  return !IsSameHandleValue(reply.request_event, reply.done_event) &&
         !IsSameHandleValue(reply.request_event, reply.liveness_handle) &&
         !IsSameHandleValue(reply.done_event, reply.liveness_handle);
}

PipeMessage MakeRegisterConfirm() {
  PipeMessage confirm = {};
  confirm.kind = kRegisterConfirm;
  return confirm;
}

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

bool IsValidRegisterConfirm(const PipeMessage& confirm, DWORD bytes) {
  const PipeMessage expected = MakeRegisterConfirm();
  return bytes == sizeof(PipeMessage) && std::memcmp(&confirm, &expected, sizeof(expected)) == 0;
}

}  // namespace crash
