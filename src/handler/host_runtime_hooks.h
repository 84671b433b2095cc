// The C runtimes a host has loaded beside the module. Their own
// invalid-parameter and pure-call handlers, and their SIGABRT disposition
// where it is the default, become the module's: a runtime error reported by
// the host's runtime, abort() and so an uncaught C++ exception of a MinGW
// host (libstdc++'s terminate aborts) are dumped like a crash. After the
// dump the process goes on exactly as it would have without the module:
// the runtime's previous handler, or its own default ending.
//
// Where SIGABRT is taken over, the runtime's abort() entry is also sent to
// the module while it is set up. The runtime's raise() puts SIGABRT back to
// the default before it calls the handler, so a second abort() on another
// thread in that moment would end the process under the first one's dump;
// entering the module first, a second abort waits for the dump instead.
// The dump made, the entry is put back and the runtime's own abort() runs.
#pragma once

#include <windows.h>

#include <cstdint>

#include "handler/runtime_error.h"
#include "win/entry_redirect.h"
#include "win/win.h"

namespace crash {

using SignalHandler = void(__cdecl*)(int);
using SetInvalidParameterFn = InvalidParameterHook(__cdecl*)(InvalidParameterHook);
using GetInvalidParameterFn = InvalidParameterHook(__cdecl*)();
using SetPureCallFn = PureCallHook(__cdecl*)(PureCallHook);
using GetPureCallFn = PureCallHook(__cdecl*)();
using SignalFn = SignalHandler(__cdecl*)(int, SignalHandler);
using InvalidParameterNoInfoFn = void(__cdecl*)();
using AbortFn = void(__cdecl*)();

// The runtimes looked for, one slot each: the universal runtime of current
// MSVC hosts, the system's msvcrt.dll of MinGW hosts, and the runtimes of
// Visual C++ 2005 to 2013.
constexpr int kHostRuntimeCount = 7;
inline constexpr const wchar_t* kHostRuntimeNames[kHostRuntimeCount] = {
    L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll", L"msvcr90.dll",
    L"msvcr100.dll", L"msvcr110.dll", L"msvcr120.dll",
};

// The same in every Microsoft C runtime.
constexpr int kSignalAbort = 22;
inline const SignalHandler kSignalDefault = nullptr;
inline const SignalHandler kSignalError = reinterpret_cast<SignalHandler>(static_cast<intptr_t>(-1));

// The code of an abort's dump: what the runtimes themselves report to the
// system for an abort.
constexpr uint32_t kStatusFatalAppExit = 0x40000015;
// How the runtimes' abort() ends the process.
constexpr UINT kExitAfterAbort = 3;

// What the module installed in one runtime (HostRuntimeSlot::installed).
enum HostHookFlags : uint32_t {
  kHookInvalidParameter = 2,
  kHookPureCall = 4,
  kHookAbortSignal = 8,
  kHookAbortEntry = 16,
};

// One runtime's exports that the hooks use, bound at set-up; each is null
// where the runtime does not export it.
struct HostRuntimeCalls {
  SetInvalidParameterFn set_invalid_parameter = nullptr;
  GetInvalidParameterFn get_invalid_parameter = nullptr;
  SetPureCallFn set_purecall = nullptr;
  GetPureCallFn get_purecall = nullptr;
  SignalFn signal = nullptr;
  InvalidParameterNoInfoFn invalid_parameter_noinfo = nullptr;
  AbortFn abort = nullptr;
};

// What the module installed in one runtime and what it replaced.
struct HostRuntimeSlot {
  // A reference on the runtime, which was loaded already: it stays loaded
  // while it calls into the module and the module may call into it.
  UniqueLibrary runtime;
  HostRuntimeCalls calls;
  uint32_t installed = 0;  // HostHookFlags
  InvalidParameterHook prior_invalid_parameter = nullptr;
  PureCallHook prior_purecall = nullptr;
  EntryRedirect abort_entry;  // abort() sent to HostRuntimeHookSet::abort_entry
};

// The module's hooks in one slot's runtime (the runtime calls a plain
// function, so each slot has functions of its own).
struct HostRuntimeHookSet {
  InvalidParameterHook invalid_parameter;
  PureCallHook pure_call;
  SignalHandler abort_signal;
  AbortFn abort_entry;
};
HostRuntimeHookSet HostRuntimeHooksOf(int slot);

// Constructed with the first handler and destroyed with the last, under
// the handler stack's lock (through HookHostRuntimes). Construction looks each
// runtime up without loading one, binds its exports and installs the
// hooks; destruction puts back each hook that is still the module's and
// leaves alone what the host has installed since. One object at a time.
class HostRuntimeHooks {
 public:
  HostRuntimeHooks();
  ~HostRuntimeHooks();
  HostRuntimeHooks(const HostRuntimeHooks&) = delete;
  HostRuntimeHooks& operator=(const HostRuntimeHooks&) = delete;

  const HostRuntimeSlot& slot(int index) const { return slots_[index]; }

 private:
  HostRuntimeSlot slots_[kHostRuntimeCount];
};

// The object whose hooks are installed, or null.
const HostRuntimeHooks* InstalledHostRuntimeHooks();

// Under the handler stack's lock: the first handler on the stack hooks the
// host's runtimes, the last one off it puts them back. Without memory for
// it the module still dumps crashes; the host's runtimes then end the
// process their own way.
void HookHostRuntimes();
void UnhookHostRuntimes();

}  // namespace crash
