// The handler thread and the hand-off to it.
#include "handler/handler_thread.h"

#include "handler/handler_thread_mark.h"

namespace crash {
namespace {

// The processor time `thread` has used: a writer that works uses some, one
// stuck on a lock uses none.
ULONGLONG WorkedTime(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
  const ULONGLONG kernel_time =
      (static_cast<ULONGLONG>(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime;
  const ULONGLONG user_time =
      (static_cast<ULONGLONG>(user.dwHighDateTime) << 32) | user.dwLowDateTime;
  return kernel_time + user_time;
}

// A print of the top of the stack `tib` describes (0 before the thread has
// started). Reading another thread's stack as it runs is a race by design:
// only whether the bytes changed matters.
ULONG StackPrint(const NT_TIB* tib) {
  if (tib == nullptr) return 0;
  const auto* top = static_cast<const unsigned char*>(tib->StackBase);
  // Everything from the limit up is committed.
  const auto* limit = static_cast<const unsigned char*>(tib->StackLimit);
  if (top == nullptr || limit == nullptr || limit >= top) return 0;
  const unsigned char* start =
      static_cast<SIZE_T>(top - limit) > kWatchedStackBytes ? top - kWatchedStackBytes : limit;
  ULONG print = 2166136261u;
  for (auto* at = reinterpret_cast<const volatile ULONG*>(start);
       at < reinterpret_cast<const volatile ULONG*>(top); ++at) {
    print = (print ^ *at) * 16777619u;
  }
  return print;
}

}  // namespace

HandlerThread::HandlerThread(DumpRoad& target, const LoaderLockCalls& loader_lock,
                             HandlerThreadBounds bounds)
    : target_(target),
      loader_lock_(loader_lock),
      bounds_(bounds) {
  start_signal_.Reset(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  done_signal_.Reset(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  if (start_signal_ && done_signal_) {
    thread_.Reset(CreateThread(nullptr, kHandlerThreadStackBytes, Run, this, 0, nullptr));
  }
}

HandlerThread::~HandlerThread() { Stop(); }

// The thread is asked to return by itself: terminating it would leak its
// stack and can bring down the process while it is still starting. Only a
// thread that does not come back in time is terminated, and one that cannot
// come back at all: under the loader lock (teardown from a DllMain) no
// thread ends before the caller lets go of it. All of it within one bound.
void HandlerThread::Stop() {
  if (!thread_) return;
  const ULONGLONG start = GetTickCount64();
  const DWORD end_ms = bounds_.stop_ms < 2 * kHandlerThreadEndMs ? bounds_.stop_ms / 2
                                                                 : kHandlerThreadEndMs;
  const bool can_return = !IsLoaderLockHeldByThisThread(loader_lock_);
  bool returned = false;
  if (can_return) {
    InterlockedExchange(&stopping_, 1);
    ReleaseSemaphore(start_signal_.Get(), 1, nullptr);
    returned =
        WaitForSingleObject(thread_.Get(), bounds_.stop_ms - end_ms) == WAIT_OBJECT_0;
  }
  if (!returned) {
    TerminateThread(thread_.Get(), 1);
    const ULONGLONG spent = GetTickCount64() - start;
    const DWORD left = spent < bounds_.stop_ms ? static_cast<DWORD>(bounds_.stop_ms - spent) : 0;
    WaitForSingleObject(thread_.Get(), left);
  }
  thread_.Reset();
}

bool HandlerThread::Dump(const DumpRequest& request) {
  // The writer needs the loader lock, which this thread would hold while it
  // waits: no dump can come, and a handler thread created under the same
  // hold has not even started.
  if (IsLoaderLockHeldByThisThread(loader_lock_)) return false;
  ScopedLock<CriticalSection> lock(request_lock_);
  if (!thread_ || stalled_) return false;

  request_ = request;
  request_.progress = &progress_;
  ReleaseSemaphore(start_signal_.Get(), 1, nullptr);

  // A handler thread that has died answers "no dump" instead of leaving the
  // crashing process waiting for ever, and so does a dump that has stopped
  // moving; one that moves is waited for however long it takes.
  HANDLE waits[2] = {done_signal_.Get(), thread_.Get()};
  LONG seen = progress_;
  ULONGLONG worked = WorkedTime(thread_.Get());
  ULONG stack = StackPrint(tib_);
  int stack_changes = 0;
  ULONGLONG moved_at = GetTickCount64();
  bool answer = false;
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kProgressPollMs);
    if (woke != WAIT_TIMEOUT) {
      answer = woke == WAIT_OBJECT_0 && result_;
      break;
    }
    // The writer's callbacks count, and so does the processor time the
    // thread uses between them (the writer copies memory without calling
    // back), and so do changes to its stack, seen at kStackChangesToMove
    // looks since the last progress: a thread that blocks on a lock changes
    // it as it blocks and may wake once by itself (Wine's critical sections
    // do after 5 s, to warn), while a writer that runs, however slowly,
    // changes it look after look.
    const LONG now = progress_;
    const ULONGLONG now_worked = WorkedTime(thread_.Get());
    const ULONG now_stack = StackPrint(tib_);
    if (now_stack != stack) ++stack_changes;
    stack = now_stack;
    if (now != seen || now_worked != worked || stack_changes >= kStackChangesToMove) {
      seen = now;
      worked = now_worked;
      stack_changes = 0;
      moved_at = GetTickCount64();
    } else if (GetTickCount64() - moved_at >= bounds_.stall_ms) {
      stalled_ = true;
      break;
    }
  }
  // A stalled thread still reads the request.
  if (!stalled_) request_ = DumpRequest();
  return answer;
}

DWORD WINAPI HandlerThread::Run(LPVOID parameter) {
  HandlerThread& self = *static_cast<HandlerThread*>(parameter);
// GCC takes the segment read inside NtCurrentTeb for an access to address 0x18.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  self.tib_ = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
#pragma GCC diagnostic pop
  for (;;) {
    // A wait that fails would fail again at once: the thread ends instead
    // of spinning, and requests then answer "no dump".
    if (WaitForSingleObject(self.start_signal_.Get(), INFINITE) != WAIT_OBJECT_0) return 1;
    if (self.stopping_) return 0;
    {
      HandlerThreadDispatch dispatching;
      self.result_ = self.target_.Dump(self.request_);
    }
    ReleaseSemaphore(self.done_signal_.Get(), 1, nullptr);
  }
}

}  // namespace crash
