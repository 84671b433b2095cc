// The module's hooks in the host's C runtimes, and what follows a dump of
// a report of theirs.
#include "handler/host_runtime_hooks.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "handler/interception.h"
#include "handler/loader_lock.h"

namespace crash {
namespace {

const HostRuntimeHooks* installed_hooks = nullptr;
// The one owner, a plain pointer: unloading the library must do nothing by
// itself.
HostRuntimeHooks* owned_hooks = nullptr;

const HostRuntimeSlot* SlotOf(int slot) {
  return installed_hooks != nullptr ? &installed_hooks->slot(slot) : nullptr;
}

// Each hook dumps under the guard, takes what it needs of its slot, and
// leaves the guard before the runtime's own road goes on: a host's handler
// may do anything, and a report that leads into another (the runtime's
// default raising an exception, a pure call ending in abort) enters the
// module again and finds the process dumped.

void ReportHostInvalidParameter(int slot, const wchar_t* expression, const wchar_t* function,
                                const wchar_t* file, unsigned int line, uintptr_t reserved) {
  HostRuntimeCalls calls;
  InvalidParameterHook prior = nullptr;
  {
    InterceptionGuard guard;
    if (const HostRuntimeSlot* runtime = SlotOf(slot)) {
      calls = runtime->calls;
      prior = runtime->prior_invalid_parameter;
    }
    // With a handler of the host's the report may be one the process
    // survives, and the one dump belongs to the crash that ends it: the
    // host's handler decides, and whatever fatal follows is dumped then.
    if (prior == nullptr) {
      RuntimeErrorReport report;
      DescribeInvalidParameter(report, expression, function, file, line);
      RequestProcessDump(guard.handler(), &report.pointers, &report.info);
    }
  }
  // When the host's handler returns, the routine returns its error to the
  // host, as it would have without the module.
  if (prior != nullptr) {
    prior(expression, function, file, line, reserved);
    return;
  }
  // Otherwise the runtime's own default, which must find no handler: it
  // ends the process (raising 0xC0000417 here, failing fast on Windows).
  if (calls.set_invalid_parameter != nullptr && calls.invalid_parameter_noinfo != nullptr) {
    calls.set_invalid_parameter(nullptr);
    calls.invalid_parameter_noinfo();
  }
  TerminateProcess(GetCurrentProcess(), kStatusInvalidCrtParameter);
}

void ReportHostPureCall(int slot) {
  PureCallHook prior = nullptr;
  {
    InterceptionGuard guard;
    RuntimeErrorReport report;
    DescribePureCall(report);
    RequestProcessDump(guard.handler(), &report.pointers, &report.info);
    if (const HostRuntimeSlot* runtime = SlotOf(slot)) prior = runtime->prior_purecall;
  }
  if (prior != nullptr) prior();
  // Returning lets the runtime end the process its own way.
}

// The dump of an abort, with the aborting thread's own state: it shows
// where abort() came from. Called under the guard.
void DumpAbort(CrashTarget* handler) {
  CONTEXT context;
  std::memset(&context, 0, sizeof(context));
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record;
  std::memset(&record, 0, sizeof(record));
  record.ExceptionCode = kStatusFatalAppExit;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(context.Eip));
  EXCEPTION_POINTERS pointers = {&record, &context};
  RequestProcessDump(handler, &pointers, nullptr);
}

void ReportHostAbort(int slot) {
  // The runtime reset the disposition to the default before it called this
  // hook: a second abort() meanwhile (another thread's, or an uncaught
  // exception's) would end the process under the dump being made. The hook
  // goes back first, so that such an abort waits for the guard instead.
  if (const HostRuntimeSlot* runtime = SlotOf(slot)) {
    if (runtime->calls.signal != nullptr) {
      runtime->calls.signal(kSignalAbort, HostRuntimeHooksOf(slot).abort_signal);
    }
  }
  SignalFn signal = nullptr;
  {
    InterceptionGuard guard;
    DumpAbort(guard.handler());
    if (const HostRuntimeSlot* runtime = SlotOf(slot)) signal = runtime->calls.signal;
  }
  // The default disposition again (the runtime's raise has reset it
  // already); abort() then goes on to its own end.
  if (signal != nullptr) signal(kSignalAbort, kSignalDefault);
}

// Each runtime's abort() entry, kept past teardown: a thread that entered
// the module's jump just before teardown put the entry back still goes on
// into the runtime's own abort().
AbortFn abort_entries[kHostRuntimeCount] = {};

// Whether an abort() now is the module's to dump: SIGABRT is still the
// module's (or the default, when a raise on another thread has just reset
// it). A handler the host installed since is put straight back and decides.
bool AbortIsTheModules(const HostRuntimeSlot& runtime, int slot) {
  const SignalHandler ours = HostRuntimeHooksOf(slot).abort_signal;
  const SignalHandler current = runtime.calls.signal(kSignalAbort, ours);
  if (current == ours || current == kSignalDefault) return true;
  if (current != kSignalError) runtime.calls.signal(kSignalAbort, current);
  return false;
}

// abort() of a hooked runtime, entered before the runtime's raise() can
// reset SIGABRT: a second abort on another thread waits at the guard while
// the first is dumped. Then the entry is put back for good and the
// runtime's own abort() runs, reaching the SIGABRT hook, which finds the
// process dumped, and ending the process its own way.
[[noreturn]] void EnterHostAbort(int slot) {
  bool entry_is_back = true;
  {
    InterceptionGuard guard;
    if (const HostRuntimeSlot* runtime = SlotOf(slot)) {
      if (runtime->calls.signal != nullptr && AbortIsTheModules(*runtime, slot)) {
        DumpAbort(guard.handler());
      }
      entry_is_back = runtime->abort_entry.PutBack();
    }
  }
  // An entry that could not be put back would jump here again: end as the
  // runtimes' abort() does instead.
  if (entry_is_back && abort_entries[slot] != nullptr) abort_entries[slot]();
  TerminateProcess(GetCurrentProcess(), kExitAfterAbort);
  for (;;) Sleep(INFINITE);
}

template <int Slot>
void __cdecl OnHostInvalidParameter(const wchar_t* expression, const wchar_t* function,
                                    const wchar_t* file, unsigned int line, uintptr_t reserved) {
  ReportHostInvalidParameter(Slot, expression, function, file, line, reserved);
}

template <int Slot>
void __cdecl OnHostPureCall() {
  ReportHostPureCall(Slot);
}

template <int Slot>
void __cdecl OnHostAbortSignal(int) {
  ReportHostAbort(Slot);
}

template <int Slot>
void __cdecl OnHostAbortEntry() {
  EnterHostAbort(Slot);
}

template <int... Slots>
constexpr std::array<HostRuntimeHookSet, sizeof...(Slots)> MakeHookSets(
    std::integer_sequence<int, Slots...>) {
  return {{HostRuntimeHookSet{OnHostInvalidParameter<Slots>, OnHostPureCall<Slots>,
                              OnHostAbortSignal<Slots>, OnHostAbortEntry<Slots>}...}};
}

constexpr std::array<HostRuntimeHookSet, kHostRuntimeCount> kHookSets =
    MakeHookSets(std::make_integer_sequence<int, kHostRuntimeCount>());

HostRuntimeCalls BindCalls(const UniqueLibrary& runtime) {
  HostRuntimeCalls calls;
  calls.set_invalid_parameter =
      runtime.Bind<SetInvalidParameterFn>("_set_invalid_parameter_handler");
  calls.get_invalid_parameter =
      runtime.Bind<GetInvalidParameterFn>("_get_invalid_parameter_handler");
  calls.set_purecall = runtime.Bind<SetPureCallFn>("_set_purecall_handler");
  calls.get_purecall = runtime.Bind<GetPureCallFn>("_get_purecall_handler");
  calls.signal = runtime.Bind<SignalFn>("signal");
  calls.invalid_parameter_noinfo =
      runtime.Bind<InvalidParameterNoInfoFn>("_invalid_parameter_noinfo");
  calls.abort = runtime.Bind<AbortFn>("abort");
  return calls;
}

void Install(HostRuntimeSlot& slot, int index, const HostRuntimeHookSet& hooks) {
  const HostRuntimeCalls& calls = slot.calls;
  if (calls.set_invalid_parameter != nullptr) {
    slot.prior_invalid_parameter = calls.set_invalid_parameter(hooks.invalid_parameter);
    slot.installed |= kHookInvalidParameter;
  }
  if (calls.set_purecall != nullptr) {
    slot.prior_purecall = calls.set_purecall(hooks.pure_call);
    slot.installed |= kHookPureCall;
  }
  if (calls.signal != nullptr) {
    // Only the default disposition is taken over; a host's own handler
    // (or SIG_IGN) is put straight back.
    const SignalHandler previous = calls.signal(kSignalAbort, hooks.abort_signal);
    if (previous == kSignalDefault) {
      slot.installed |= kHookAbortSignal;
    } else if (previous != kSignalError) {
      calls.signal(kSignalAbort, previous);
    }
  }
  // Without its entry the module still dumps an abort through SIGABRT; only
  // two at once may then end the process before the dump.
  if ((slot.installed & kHookAbortSignal) && calls.abort != nullptr) {
    abort_entries[index] = calls.abort;
    if (slot.abort_entry.Place(reinterpret_cast<void*>(calls.abort),
                               reinterpret_cast<const void*>(hooks.abort_entry))) {
      slot.installed |= kHookAbortEntry;
    }
  }
}

// Puts `prior` back only where the current hook is still `ours`, found
// through the runtime's getter or, without one, by setting and restoring.
template <typename Hook>
void PutBackIfOurs(Hook(__cdecl* set)(Hook), Hook(__cdecl* get)(), Hook ours, Hook prior) {
  if (get != nullptr) {
    if (get() == ours) set(prior);
    return;
  }
  const Hook current = set(prior);
  if (current != ours) set(current);
}

void Restore(HostRuntimeSlot& slot, const HostRuntimeHookSet& hooks) {
  const HostRuntimeCalls& calls = slot.calls;
  if (slot.installed & kHookAbortEntry) slot.abort_entry.PutBack();
  if (slot.installed & kHookInvalidParameter) {
    PutBackIfOurs(calls.set_invalid_parameter, calls.get_invalid_parameter,
                  hooks.invalid_parameter, slot.prior_invalid_parameter);
  }
  if (slot.installed & kHookPureCall) {
    PutBackIfOurs(calls.set_purecall, calls.get_purecall, hooks.pure_call, slot.prior_purecall);
  }
  if (slot.installed & kHookAbortSignal) {
    const SignalHandler current = calls.signal(kSignalAbort, kSignalDefault);
    if (current != hooks.abort_signal && current != kSignalError) {
      calls.signal(kSignalAbort, current);
    }
  }
  slot.installed = 0;
}

}  // namespace

HostRuntimeHookSet HostRuntimeHooksOf(int slot) { return kHookSets[slot]; }

HostRuntimeHooks::HostRuntimeHooks() {
  // Before the first hook can be called.
  installed_hooks = this;
  // Only a runtime that is loaded already, and then it is kept loaded: the
  // module never loads one.
  UniqueLibrary runtimes[kHostRuntimeCount];
  FindLoadedModules(kHostRuntimeNames, kHostRuntimeCount, runtimes);
  for (int i = 0; i < kHostRuntimeCount; ++i) {
    if (!runtimes[i]) continue;
    slots_[i].runtime = std::move(runtimes[i]);
    slots_[i].calls = BindCalls(slots_[i].runtime);
    Install(slots_[i], i, kHookSets[i]);
  }
}

HostRuntimeHooks::~HostRuntimeHooks() {
  for (int i = 0; i < kHostRuntimeCount; ++i) Restore(slots_[i], kHookSets[i]);
  installed_hooks = nullptr;
}

const HostRuntimeHooks* InstalledHostRuntimeHooks() { return installed_hooks; }

void HookHostRuntimes() {
  if (owned_hooks == nullptr) owned_hooks = new (std::nothrow) HostRuntimeHooks();
}

void UnhookHostRuntimes() {
  delete owned_hooks;
  owned_hooks = nullptr;
}

}  // namespace crash
