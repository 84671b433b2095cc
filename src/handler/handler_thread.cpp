// The handler thread and the hand-off to it.
#include "handler/handler_thread.h"

#include "handler/handler_thread_mark.h"

namespace crash {

HandlerThread::HandlerThread(DumpRoad& target, const LoaderLockCalls& loader_lock,
                             ThreadPreparation prepare, void* argument)
    : target_(target), prepare_(prepare), prepare_argument_(argument), loader_lock_(loader_lock) {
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
// thread ends before the caller lets go of it.
void HandlerThread::Stop() {
  if (!thread_) return;
  const bool can_return = !IsLoaderLockHeldByThisThread(loader_lock_);
  if (can_return) {
    InterlockedExchange(&stopping_, 1);
    ReleaseSemaphore(start_signal_.Get(), 1, nullptr);
  }
  if (!can_return || WaitForSingleObject(thread_.Get(), kHandlerThreadStopMs) != WAIT_OBJECT_0) {
    TerminateThread(thread_.Get(), 1);
    WaitForSingleObject(thread_.Get(), kHandlerThreadStopMs);
  }
  thread_.Reset();
}

bool HandlerThread::Dump(const DumpRequest& request) {
  // The writer needs the loader lock, which this thread would hold while it
  // waits: no dump can come, and a handler thread created under the same
  // hold has not even started.
  if (IsLoaderLockHeldByThisThread(loader_lock_)) return false;
  ScopedLock<CriticalSection> lock(request_lock_);
  if (!thread_) return false;

  request_ = request;
  ReleaseSemaphore(start_signal_.Get(), 1, nullptr);

  // A handler thread that has died answers "no dump" instead of leaving the
  // crashing process waiting for ever.
  HANDLE waits[2] = {done_signal_.Get(), thread_.Get()};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  const bool answer = woke == WAIT_OBJECT_0 && result_;
  request_ = DumpRequest();
  return answer;
}

DWORD WINAPI HandlerThread::Run(LPVOID parameter) {
  HandlerThread& self = *static_cast<HandlerThread*>(parameter);
  if (self.prepare_ != nullptr) self.prepare_(self.prepare_argument_);
  for (;;) {
    if (WaitForSingleObject(self.start_signal_.Get(), INFINITE) != WAIT_OBJECT_0) continue;
    if (self.stopping_) return 0;
    {
      HandlerThreadDispatch dispatching;
      self.result_ = self.target_.Dump(self.request_);
    }
    ReleaseSemaphore(self.done_signal_.Get(), 1, nullptr);
  }
}

}  // namespace crash
