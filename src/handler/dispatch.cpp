// The road of a crash: the unhandled-exception filter, the hand-off to the
// handler thread, and the dump dispatch every crash goes through.
#include "handler/handler.h"
#include "reporter/reporter.h"

namespace crash {
namespace {

// An unhandled exception enters at OnUnhandledException, which selects a handler and gets its dump
// by one of two ways. With a server client, DispatchDump runs on the crashing thread; otherwise
// HandOffToHandlerThread fills the request fields and wakes RunHandlerThread, which calls the same
// DispatchDump. The two threads share those fields, and two semaphores order their use: the
// request is written before start_signal is released, and the result is read after done_signal is
// taken. A dump written in process also starts the bug reporter with texts from the client table.
bool IsDebugEvent(DWORD code) {
  return code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP;
}

void CopyValue(wchar_t (&dst)[kValueUnits], const ClientInfoEntry& entry) {
  // A value field always holds its terminator within its 256 units, but the
  // table may come from anywhere: cut rather than overrun.
  size_t i = 0;
  // With 256 units the last index copied is 254, which leaves index 255 for the terminator.
  for (; i + 1 < kValueUnits && entry.value[i] != L'\0'; ++i) dst[i] = entry.value[i];
  dst[i] = L'\0';
}

// The terminator is compared as well, so only whole names match: "PIDX" against "PID" fails at
// index 3. The bound keeps an entry without a terminator from being read past its field.
bool NameIs(const ClientInfoEntry& entry, const wchar_t* name) {
  size_t i = 0;
  for (; i < kNameUnits; ++i) {
    if (entry.name[i] != name[i]) return false;
    if (name[i] == L'\0') return true;
  }
  return false;
}

constexpr ULONG kLoaderLockTryOnly = 2;
constexpr ULONG kLoaderLockAcquired = 1;

void StartBugReporter(const CrashHandler& handler) {
  ReporterTexts texts;
  GatherReporterTexts(handler.info_entries, handler.info_count, texts);
  wchar_t path[kPathUnits] = {};
  if (handler.location.dump_file_path_text != nullptr)
    CopyText(path, kPathUnits, handler.location.dump_file_path_text);
  LaunchBugReporter(texts.pid, texts.vid, texts.cmd, texts.para, path);
}

}  // namespace

void GatherReporterTexts(const ClientInfoEntry* entries, int32_t count, ReporterTexts& texts) {
  // Emptied before the null check, so a missing table or a missing name yields an empty text and
  // not uninitialised stack bytes.
  texts.cmd[0] = texts.para[0] = texts.pid[0] = texts.vid[0] = L'\0';
  if (entries == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    const ClientInfoEntry& entry = entries[i];
    if (NameIs(entry, L"CMD")) {
      CopyValue(texts.cmd, entry);
    } else if (NameIs(entry, L"PARA")) {
      CopyValue(texts.para, entry);
    } else if (NameIs(entry, L"PID")) {
      CopyValue(texts.pid, entry);
    } else if (NameIs(entry, L"VID")) {
      CopyValue(texts.vid, entry);
    }
  }
}

LoaderLockHold::LoaderLockHold(LockLoaderFn lock, UnlockLoaderFn unlock) {
  if (lock == nullptr || unlock == nullptr) {
    // owns_ stays false here, so the destructor does not call the null unlock_.
    held_ = true;
    return;
  }
  // With a 5000 ms limit and 10 ms steps this makes up to 501 tries with 500 sleeps between them.
  // Only the requested sleep time is counted, so the real wait can be longer.
  for (DWORD waited = 0;; waited += kLoaderLockPollMs) {
    ULONG disposition = 0;
    // A zero status alone is not enough: a try-only call also succeeds when the lock is busy and
    // tells the difference through the disposition.
    if (lock(kLoaderLockTryOnly, &disposition, &cookie_) == 0 &&
        disposition == kLoaderLockAcquired) {
      unlock_ = unlock;
      held_ = owns_ = true;
      return;
    }
    if (waited >= kLoaderLockWaitMs) return;
    Sleep(kLoaderLockPollMs);
  }
}

LoaderLockHold::~LoaderLockHold() {
  if (owns_) unlock_(0, cookie_);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  HandlerStackGuard guard;
  CrashHandler* handler = guard.handler();
  if (handler == nullptr) return kVerdictContinueSearch;

  // Without an exception record the code is 0, which is no debug event, so the request is still
  // dumped.
  const DWORD code = (exception != nullptr && exception->ExceptionRecord != nullptr)
                         ? exception->ExceptionRecord->ExceptionCode
                         : 0;
  bool dumped = false;
  if (!IsDebugEvent(code) || handler->dump_debug_events) {
    dumped = handler->server_client
                 ? DispatchDump(exception, nullptr, *handler, GetCurrentThreadId())
                 : handler->HandOffToHandlerThread(exception, nullptr);
  }
  // This is the final answer of DispatchDump: an after-callback that returns false sends the
  // exception on to the prior filter even if a dump was written.
  if (dumped) return kVerdictExecuteHandler;
  if (handler->prior_exception_filter != nullptr) return handler->prior_exception_filter(exception);
  return kVerdictContinueSearch;
}

bool CrashHandler::HandOffToHandlerThread(EXCEPTION_POINTERS* exception,
                                          const AssertionInfo* assertion) {
  if (!request_lock) return false;
  // There is one set of request fields, so the lock is kept until the answer has been read and the
  // fields are cleared.
  ScopedLock<CriticalSection> lock(*request_lock);
  if (!handler_thread) return false;

  request_thread_id = GetCurrentThreadId();
  request_exception = exception;
  request_assertion = assertion;
  ReleaseSemaphore(start_signal.Get(), 1, nullptr);

  // A handler thread that has died answers "no dump" instead of leaving the
  // crashing process waiting for ever.
  HANDLE waits[2] = {done_signal.Get(), handler_thread.Get()};
  // When both handles are signalled the lower index is reported, so a finished dump wins over a
  // thread that ended right after it.
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  const bool answer = woke == WAIT_OBJECT_0 && request_result;

  request_thread_id = 0;
  request_exception = nullptr;
  request_assertion = nullptr;
  return answer;
}

DWORD WINAPI RunHandlerThread(LPVOID parameter) {
  CrashHandler& handler = *static_cast<CrashHandler*>(parameter);
  for (;;) {
    if (WaitForSingleObject(handler.start_signal.Get(), INFINITE) != WAIT_OBJECT_0) continue;
    // Read only after a wake, so whoever sets stopping must also release start_signal to end the
    // thread.
    if (handler.stopping) return 0;
    {
      // The mark makes a HandlerStackGuard on this thread select nothing, so a crash inside the
      // dump does not wait for the lock the requester holds. Its scope closes before done_signal
      // is released.
      HandlerThreadDispatch dispatching;
      handler.request_result = DispatchDump(handler.request_exception, handler.request_assertion,
                                            handler, handler.request_thread_id);
    }
    ReleaseSemaphore(handler.done_signal.Get(), 1, nullptr);
  }
}

bool DispatchDump(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion,
                  CrashHandler& handler, DWORD requester_thread_id) {
  // A veto returns at once, so the after-callback is not called for it.
  if (handler.before_dump_callback != nullptr &&
      !handler.before_dump_callback(handler.callback_argument, exception, assertion)) {
    return false;
  }
  bool outcome;
  if (handler.server_client) {
    outcome = handler.server_client->RequestServerDump(exception, assertion);
  } else {
    LoaderLockHold loader_lock(handler.lock_loader, handler.unlock_loader);
    // The requester's id is passed along because in this branch the current thread is normally the
    // handler thread, not the one that crashed. If the loader lock was not had, nothing is written
    // and the outcome is false.
    outcome = loader_lock.held() && WriteDumpInProcess(handler.DumpSetup(), requester_thread_id,
                                                       exception, assertion, GetCurrentProcess());
    // The reporter's result does not change the outcome: the dump is made.
    if (outcome) StartBugReporter(handler);
  }
  if (handler.after_dump_callback != nullptr) {
    // Called after a failed dump too, with outcome telling which. The reporter has already been
    // started by then, so a changed answer does not hold it back.
    outcome = handler.after_dump_callback(handler.location.dump_dir_text,
                                          handler.location.dump_id_text,
                                          handler.callback_argument, exception, assertion, outcome);
  }
  return outcome;
}

}  // namespace crash
