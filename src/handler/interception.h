// Where crashes and runtime errors enter the module: the process's
// unhandled-exception filter and the runtime's two error hooks.
#pragma once

#include <windows.h>

#include <cstdint>

#include "records/assertion_info.h"

namespace crash {

class CrashHandler;

using InvalidParameterHook = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                                            unsigned int, uintptr_t);
using PureCallHook = void(__cdecl*)();

enum HookFlags : uint32_t {
  kHookExceptionFilter = 1,
  kHookInvalidParameter = 2,
  kHookPureCall = 4,
};

constexpr LONG kVerdictExecuteHandler = EXCEPTION_EXECUTE_HANDLER;
constexpr LONG kVerdictContinueSearch = EXCEPTION_CONTINUE_SEARCH;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception);
void __cdecl OnInvalidParameter(const wchar_t* expression, const wchar_t* function,
                                const wchar_t* file, unsigned int line, uintptr_t reserved);
void __cdecl OnPureCall();

// The module's filter and its runtime's two hooks, all three installed.
void InstallModuleHooks();

// Puts a handler's prior runtime hooks in place (for the duration of its
// dispatch).
void InstallRuntimeHooks(InvalidParameterHook invalid_parameter, PureCallHook pure_call);

// A runtime error as every hook reports it: its record, and an exception of
// the module's own around it whose context is the hook's. Lives in the
// hook's frame for the whole dispatch; `pointers` designates the two.
struct RuntimeErrorReport {
  AssertionInfo info;
  EXCEPTION_RECORD record;
  CONTEXT context;
  EXCEPTION_POINTERS pointers;
};
// Code 0xC000000D, type 1, the texts as given ("(null)" for null).
void DescribeInvalidParameter(RuntimeErrorReport& report, const wchar_t* expression,
                              const wchar_t* function, const wchar_t* file, unsigned int line);
// Code 0xC0000025, type 2, no texts.
void DescribePureCall(RuntimeErrorReport& report);

// Every entry's request for a dump (the filter, the runtime hooks, an
// abort): the selected handler's RequestDump, but at most one dump per
// process, since one report can lead into another (a pure call whose
// runtime then aborts, an invalid parameter then raised as an exception)
// and the crash server would name each dump anew. Called under the guard;
// `handler` may be null. True when this call made the dump.
bool RequestProcessDump(CrashHandler* handler, EXCEPTION_POINTERS* exception,
                        const AssertionInfo* assertion);

}  // namespace crash
