// Where crashes and runtime errors enter the module: the process's
// unhandled-exception filter and the runtime's two error hooks.
#pragma once

#include <windows.h>

#include <cstdint>

namespace crash {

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

}  // namespace crash
