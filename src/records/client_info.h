// The client information table: the five name/value records through which
// the host's values reach every subsystem, and the crash server too, which
// reads them from the host's memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crash {

constexpr int kNameUnits = 64;
constexpr int kValueUnits = 256;
constexpr int kClientInfoCount = 5;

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

// The value of the last entry whose name equals `name` exactly (same units,
// same length, case included), or null when none does. A name field is
// never read past its 64 units.
const wchar_t* FindClientValue(const ClientInfoEntry* entries, int32_t count, const wchar_t* name);

// As FindClientValue, but "" when the name is missing.
const wchar_t* FindClientValueOrEmpty(const ClientInfoEntry* entries, int32_t count,
                                      const wchar_t* name);

// Entries read from another process may lack their terminators: the last
// unit of every name and value becomes one.
void TerminateClientInfo(ClientInfoEntry* entries, uint32_t count);

// True when the zero-terminated texts are equal unit for unit.
bool TextEquals(const wchar_t* a, const wchar_t* b);

// Copies `src` up to its terminator into `dst`, which holds `units` units;
// false (and `dst` empty) when it would not fit. A null `src` copies as "".
bool CopyText(wchar_t* dst, size_t units, const wchar_t* src);

// `text`, or "" for null.
inline const wchar_t* OrEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

}  // namespace crash
