// The queue for the server's writers, each a process with its own copy of
// the system's writer, which is not safe for several threads at once.
// Hosts are served in the order they asked, and a host whose dump
// could no longer end within its wait, even at the pace of the fastest
// recent dump with the dumps before it, leaves the queue at once, so that
// it is told at once instead of waiting in vain.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>

#include "server_logic.h"

namespace crash {
namespace server {

class WriterQueue {
 public:
  explicit WriterQueue(int writers);
  ~WriterQueue();
  WriterQueue(const WriterQueue&) = delete;
  WriterQueue& operator=(const WriterQueue&) = delete;

  struct Ticket {
    bool taken = false;
    // When it left the queue: the dumps before it and the estimate then.
    LONG ahead = 0;
    DWORD estimate_ms = 0;
    // The writer it holds, from 0 to writers - 1, when taken.
    int writer = -1;
  };
  // Waits for a writer for a host whose wait began at `request_tick`.
  Ticket Take(DWORD request_tick);
  // Gives back a taken writer after a dump of `dump_ms`.
  void Give(const Ticket& ticket, DWORD dump_ms);

 private:
  CRITICAL_SECTION lock_;
  CONDITION_VARIABLE changed_;
  std::deque<uint64_t> waiting_;
  uint64_t next_ticket_ = 0;
  const int writers_;
  int busy_ = 0;
  // One bit per writer that is held.
  uint32_t held_ = 0;
  RecentDumpTimes dump_times_;
};

}  // namespace server
}  // namespace crash
