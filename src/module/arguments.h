// The rules InitCrashModule applies to the host's five values, and the
// table it builds from them.
#pragma once

#include <cstdint>

#include "records/client_info.h"

namespace crash {

constexpr int kPidTextUnits = 12;

// The rules in their order: true when accepted. Values longer than 255
// units are refused rather than cut, since a cut directory or command would
// silently point elsewhere.
bool AreInitArgumentsValid(int32_t pid, const wchar_t* vid, const wchar_t* cmd,
                           const wchar_t* para, const wchar_t* dmpdir);

// The first rule the values break, as the line InitCrashModule writes to
// the debugger output when it refuses them; null when they are accepted.
const wchar_t* BrokenInitRule(int32_t pid, const wchar_t* vid, const wchar_t* cmd,
                              const wchar_t* para, const wchar_t* dmpdir);

// The line for a set-up that failed for want of memory.
constexpr wchar_t kInitOutOfMemoryMessage[] =
    L"InitCrashModule returns -1: out of memory for the crash module's tables.";

// Renders pid with "%d" into a zero-filled 12-unit buffer; false when
// formatting fails.
bool RenderPid(int32_t pid, wchar_t (&out)[kPidTextUnits]);

// Fills the five records in their fixed order (null cmd or para as empty).
// The arguments must have passed AreInitArgumentsValid; false when the
// number cannot be rendered or a value does not fit.
bool FillClientInfo(int32_t pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
                    const wchar_t* dmpdir, ClientInfoEntry (&entries)[kClientInfoCount]);

}  // namespace crash
