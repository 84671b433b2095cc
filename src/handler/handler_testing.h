// For tests: a look at the process-wide handler stack and inside a handler,
// and the few changes a test needs to make there (a recording writer, a
// stopped thread). Nothing in the module itself uses this.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "handler/crash_handler.h"

namespace crash {

size_t HandlerStackSize();
bool HandlerStackExists();
CrashHandler* HandlerStackAt(size_t index);
int32_t HandlerStackDepth();
int32_t HandlerInstances();
bool HandlerStackLockExists();

class CrashHandlerTesting {
 public:
  // Tests look at const handlers too; only the Set*/Stop* calls change one.
  explicit CrashHandlerTesting(const CrashHandler& handler)
      : h_(const_cast<CrashHandler&>(handler)) {}

  bool has_server_client() const { return static_cast<bool>(h_.server_client_); }
  bool has_handler_thread() const { return static_cast<bool>(h_.handler_thread_); }
  HANDLE handler_thread() const { return h_.handler_thread_.Get(); }
  bool has_signals() const { return h_.start_signal_ && h_.done_signal_; }
  bool has_request_lock() const { return h_.request_lock_.has_value(); }
  bool has_dump_library() const { return static_cast<bool>(h_.dump_library_); }
  MiniDumpWriteDumpFn write_dump() const { return h_.write_dump_; }
  bool has_uuid_library() const { return static_cast<bool>(h_.uuid_library_); }
  UuidCreateFn create_uuid() const { return h_.create_uuid_; }
  const ClientInfoEntry* info_entries() const { return h_.info_entries_; }
  int32_t info_count() const { return h_.info_count_; }
  uint32_t hook_mask() const { return h_.hook_mask_; }
  const MemoryRegionList& extra_memory() const { return h_.extra_memory_; }
  DWORD request_thread_id() const { return h_.hand_off_.thread_id; }
  EXCEPTION_POINTERS* request_exception() const { return h_.hand_off_.exception; }
  bool request_result() const { return h_.hand_off_.result; }

  void SetWriter(MiniDumpWriteDumpFn writer) { h_.write_dump_ = writer; }
  void SetPriorExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    h_.prior_exception_filter_ = filter;
  }
  // Ends the handler thread the way teardown does, keeping its handle; true
  // when it returned within `wait_ms`.
  bool StopHandlerThreadKeepingHandle(DWORD wait_ms) {
    InterlockedExchange(&h_.stopping_, 1);
    ReleaseSemaphore(h_.start_signal_.Get(), 1, nullptr);
    return WaitForSingleObject(h_.handler_thread_.Get(), wait_ms) == WAIT_OBJECT_0;
  }
  void ForgetHandlerThread() { h_.handler_thread_.Reset(); }

 private:
  CrashHandler& h_;
};

}  // namespace crash
