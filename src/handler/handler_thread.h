// The in-process mode's handler thread: a crashing thread hands its dump
// request over and waits, since it may have no stack left to write a dump
// from; the handler thread runs the request on its own.
#pragma once

#include <windows.h>

#include "handler/dump_road.h"
#include "handler/loader_lock.h"
#include "win/win.h"

namespace crash {

// Teardown's one bound: the handler thread is asked to return by itself and
// terminated when it has not within kHandlerThreadStopMs less
// kHandlerThreadEndMs, which is left for a terminated thread to end. An idle
// thread returns within milliseconds; the bound is generous because a
// thread terminated while it is still starting or already ending takes the
// loader lock with it, and under a loaded machine a thread's start alone has
// taken over a second.
constexpr DWORD kHandlerThreadStopMs = 10000;
constexpr DWORD kHandlerThreadEndMs = 1000;
// A dump that has made no progress for this long is given up: the writer is
// stuck (on the heap lock the crashing thread holds, say), and a moving dump
// shows progress far more often than this, however starved the machine.
// Progress is what the writer does: its callbacks, the processor time its
// thread uses, and the changes it makes to its own stack. The last is what
// a starved writer shows: under Wine a writer among a hundred others spends
// most of its time waiting for the Wine server, on its behalf, and its own
// processor time stands still for seconds while its stack keeps changing.
constexpr DWORD kDumpStallMs = 10000;
constexpr DWORD kProgressPollMs = 100;
// How much of the top of the handler thread's stack is watched (the writer
// uses 14 to 20 KiB of it), and at how many looks it must have changed to
// count as progress.
constexpr SIZE_T kWatchedStackBytes = 65536;
constexpr int kStackChangesToMove = 3;
constexpr SIZE_T kHandlerThreadStackBytes = 65536;

struct HandlerThreadBounds {
  DWORD stop_ms = kHandlerThreadStopMs;
  DWORD stall_ms = kDumpStallMs;
};

class HandlerThread final : public DumpRoad {
 public:
  // Starts the thread, which runs `target` for every request; `target`
  // outlives this object. running() is false when it could not start.
  HandlerThread(DumpRoad& target, const LoaderLockCalls& loader_lock,
                HandlerThreadBounds bounds = HandlerThreadBounds());
  ~HandlerThread() override;
  HandlerThread(const HandlerThread&) = delete;
  HandlerThread& operator=(const HandlerThread&) = delete;

  bool running() const { return static_cast<bool>(thread_); }

  // The crashing thread's side: hands the request over and waits for the
  // answer as long as the dump moves on. One request at a time; false at
  // once without a thread, when the caller holds the loader lock, or when
  // the thread dies meanwhile; false too when the dump stalls for the
  // stall bound (stalled() then tells).
  bool Dump(const DumpRequest& request) override;

  // A request gave up on a stalled dump; the thread is still inside it, so
  // every later request answers "no dump" at once.
  bool stalled() const { return stalled_; }

  // Ends the thread within the stop bound; requests after it answer "no
  // dump".
  void Stop();

 private:
  static DWORD WINAPI Run(LPVOID parameter);

  DumpRoad& target_;
  LoaderLockCalls loader_lock_;
  HandlerThreadBounds bounds_;
  CriticalSection request_lock_;
  UniqueHandle start_signal_;
  UniqueHandle done_signal_;
  UniqueHandle thread_;
  volatile LONG stopping_ = 0;
  // Written only under request_lock_, between the two signals.
  DumpRequest request_;
  bool result_ = false;
  volatile LONG progress_ = 0;
  bool stalled_ = false;
  // The handler thread's own, set when it starts; read by a waiting
  // crashing thread to see the writer's stack change.
  const NT_TIB* volatile tib_ = nullptr;
};

}  // namespace crash
