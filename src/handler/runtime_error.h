// A runtime error as the module's hooks report it: the hook types the C
// runtimes call, and the exception of the module's own that carries the
// error's record into a dump.
#pragma once

#include <windows.h>

#include <cstdint>

#include "records/assertion_info.h"

namespace crash {

using InvalidParameterHook = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                                            unsigned int, uintptr_t);
using PureCallHook = void(__cdecl*)();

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

}  // namespace crash
