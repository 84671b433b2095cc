// The module's surface towards the host and the client information table
// through which the host's five values reach every other subsystem.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crash {

class CrashHandler;

constexpr int kNameUnits = 64;
constexpr int kValueUnits = 256;
constexpr int kClientInfoCount = 5;
constexpr int kPidTextUnits = 12;

// The table's keys, in its fixed order.
constexpr wchar_t kPidName[] = L"PID";
constexpr wchar_t kVidName[] = L"VID";
constexpr wchar_t kCmdName[] = L"CMD";
constexpr wchar_t kParaName[] = L"PARA";
constexpr wchar_t kDmpDirName[] = L"DMPDIR";
constexpr int kPidIndex = 0;
constexpr int kVidIndex = 1;
constexpr int kCmdIndex = 2;
constexpr int kParaIndex = 3;
constexpr int kDmpDirIndex = 4;

// One name/value pair. The crash server reads these from the host's memory,
// so the layout is a shared format.
struct ClientInfoEntry {
  wchar_t name[kNameUnits];
  wchar_t value[kValueUnits];
};
static_assert(sizeof(wchar_t) == 2, "UTF-16 text");
static_assert(sizeof(ClientInfoEntry) == 640, "client information record");
static_assert(offsetof(ClientInfoEntry, value) == 128, "client information record");

struct ClientInfoTable {
  ClientInfoEntry* entries;
  int32_t count;
};

// The rules InitCrashModule applies, in its order: true when accepted.
// Values longer than 255 units are refused rather than cut, since a cut
// directory or command would silently point elsewhere.
bool AreInitArgumentsValid(int32_t pid, const wchar_t* vid, const wchar_t* cmd,
                           const wchar_t* para, const wchar_t* dmpdir);

// Renders pid with "%d" into a zero-filled 12-unit buffer; false when
// formatting fails.
bool RenderPid(int32_t pid, wchar_t (&out)[kPidTextUnits]);

// Fills the five records in their fixed order (null cmd or para as empty).
// The arguments must have passed AreInitArgumentsValid; false when the
// number cannot be rendered or a value does not fit.
bool FillClientInfo(int32_t pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
                    const wchar_t* dmpdir, ClientInfoEntry (&entries)[kClientInfoCount]);

// The value of the last entry whose name equals `name` exactly (same units,
// same length, case included), or null when none does.
const wchar_t* FindClientValue(const ClientInfoEntry* entries, int32_t count, const wchar_t* name);

// True when the zero-terminated texts are equal unit for unit.
bool TextEquals(const wchar_t* a, const wchar_t* b);

// Copies `src` up to its terminator into `dst`, which holds `units` units;
// false (and `dst` empty) when it would not fit. A null `src` copies as "".
bool CopyText(wchar_t* dst, size_t units, const wchar_t* src);

// For tests: a look at the module-wide state behind the two entry points.
bool ModuleInitialised();
const ClientInfoEntry* ModuleInfoEntries();
int32_t ModuleInfoCount();
CrashHandler* ModuleHandler();

}  // namespace crash
