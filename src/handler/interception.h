// Where crashes and runtime errors enter the module: the process's
// unhandled-exception filter and the module runtime's two error hooks, the
// guard every entry dumps under, and the one dump per process.
#pragma once

#include <windows.h>

#include <cstdint>

#include "handler/crash_target.h"
#include "handler/handler_stack_guard.h"
#include "handler/runtime_error.h"
#include "records/assertion_info.h"

namespace crash {

constexpr LONG kVerdictExecuteHandler = EXCEPTION_EXECUTE_HANDLER;
constexpr LONG kVerdictContinueSearch = EXCEPTION_CONTINUE_SEARCH;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception);
void __cdecl OnInvalidParameter(const wchar_t* expression, const wchar_t* function,
                                const wchar_t* file, unsigned int line, uintptr_t reserved);
void __cdecl OnPureCall();

// The module's filter and its runtime's two hooks, all three installed.
void InstallModuleHooks();

// Sets the module runtime's two hooks.
void InstallRuntimeHooks(InvalidParameterHook invalid_parameter, PureCallHook pure_call);

// The handler stack's guard for an interception: while a handler is
// selected the module runtime's hooks are the runtime's defaults, so that
// an error inside the dispatch ends the process the runtime's way instead
// of entering the module again; leaving installs the module's three hooks
// again. The exception filter stays the module's during the dispatch:
// another thread that crashes meanwhile waits for the lock (and the end of
// the process) instead of reaching a prior filter that would end the
// process under the dump being written.
class InterceptionGuard {
 public:
  InterceptionGuard();
  ~InterceptionGuard();
  InterceptionGuard(const InterceptionGuard&) = delete;
  InterceptionGuard& operator=(const InterceptionGuard&) = delete;
  CrashTarget* handler() const { return stack_.handler(); }

 private:
  HandlerStackGuard stack_;
};

// Every entry's request for a dump (the filter, the runtime hooks, an
// abort): the selected handler's RequestDump, but at most one dump per
// process, since one report can lead into another (a pure call whose
// runtime then aborts, an invalid parameter then raised as an exception)
// and the crash server would name each dump anew. Called under the guard;
// `handler` may be null. True when this call made the dump.
bool RequestProcessDump(CrashTarget* handler, EXCEPTION_POINTERS* exception,
                        const AssertionInfo* assertion);

}  // namespace crash
