/*
 * Hands out a fixed number of writer slots in order of arrival, with all counts kept under one
 * lock. Take queues a number and sleeps until a slot is free for its place or its dump can no
 * longer be in time. Give returns the slot and records the dump's duration, which later estimates
 * in Take draw on.
 */
#include "writer_queue.h"

#include <algorithm>


namespace crash {
namespace server {
namespace {

// How often a waiting host's chances are looked at again when nothing
// changed: the clock alone can make its dump too late.
constexpr DWORD kQueuePollMs = 100;

}  // namespace

// At least one writer, and at most 32 because held_ has one bit for each.
WriterQueue::WriterQueue(int writers) : writers_(std::min(std::max(writers, 1), 32)) {
  InitializeCriticalSection(&lock_);
  InitializeConditionVariable(&changed_);
}

WriterQueue::~WriterQueue() { DeleteCriticalSection(&lock_); }

WriterQueue::Ticket WriterQueue::Take(DWORD request_tick) {
  Ticket ticket;
  EnterCriticalSection(&lock_);
  const uint64_t mine = next_ticket_++;
  waiting_.push_back(mine);
  for (;;) {
    const auto at = std::find(waiting_.begin(), waiting_.end(), mine);
    const LONG before = static_cast<LONG>(at - waiting_.begin());
    ticket.ahead = before + busy_;
    ticket.estimate_ms = dump_times_.Fastest();
    const DWORD waited = GetTickCount() - request_tick;
    if (!CanServeInTime(ticket.ahead, writers_, ticket.estimate_ms, waited)) break;
    // With 3 writers and 1 busy, places 0 and 1 may both go, in whichever order they wake.
    if (before < writers_ - busy_) {
      ticket.taken = true;
      ++busy_;
      // Finds the lowest clear bit, counting up from -1: held_ of binary 011 gives writer 2.
      while ((held_ >> ++ticket.writer) & 1u) {
      }
      held_ |= 1u << ticket.writer;
      break;
    }
    const DWORD bound = TurnWaitBound(ticket.estimate_ms, waited);
    SleepConditionVariableCS(&changed_, &lock_, std::min(bound, kQueuePollMs));
  }
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), mine));
  LeaveCriticalSection(&lock_);
  // Those behind move up.
  WakeAllConditionVariable(&changed_);
  return ticket;
}

void WriterQueue::Give(const Ticket& ticket, DWORD dump_ms) {
  if (!ticket.taken) return;
  EnterCriticalSection(&lock_);
  --busy_;
  held_ &= ~(1u << ticket.writer);
  dump_times_.Add(dump_ms);
  LeaveCriticalSection(&lock_);
  WakeAllConditionVariable(&changed_);
}

}  // namespace server
}  // namespace crash
