// The checks on the host's five values and the table that carries them.
#include "module/arguments.h"

#include <stdio.h>
#include <wchar.h>

#include "dump/dump_name.h"

namespace crash {
namespace {

constexpr size_t kMaxValueLength = kValueUnits - 1;

// A null text counts as fitting: it is stored as the empty string.
bool FitsValueField(const wchar_t* text) {
  return text == nullptr || wcsnlen(text, kValueUnits) <= kMaxValueLength;
}

bool FillEntry(ClientInfoEntry& entry, const wchar_t* name, const wchar_t* value) {
  return CopyText(entry.name, kNameUnits, name) &&
         CopyText(entry.value, kValueUnits, value != nullptr ? value : L"");
}

}  // namespace

bool AreInitArgumentsValid(int32_t pid, const wchar_t* vid, const wchar_t* cmd,
                           const wchar_t* para, const wchar_t* dmpdir) {
  return BrokenInitRule(pid, vid, cmd, para, dmpdir) == nullptr;
}

const wchar_t* BrokenInitRule(int32_t pid, const wchar_t* vid, const wchar_t* cmd,
                              const wchar_t* para, const wchar_t* dmpdir) {
  if (pid == 0) return L"InitCrashModule returns -1: pid is 0; it must be nonzero.";
  if (vid == nullptr) return L"InitCrashModule returns -1: vid is null; it must be a text.";
  if (!HasDriveSeparator(dmpdir)) {
    return L"InitCrashModule returns -1: dmpdir must be an absolute path that begins with a "
           L"drive letter and a colon.";
  }
  if (!FitsValueField(vid)) return L"InitCrashModule returns -1: vid is longer than 255 units.";
  if (!FitsValueField(cmd)) return L"InitCrashModule returns -1: cmd is longer than 255 units.";
  if (!FitsValueField(para)) {
    return L"InitCrashModule returns -1: para is longer than 255 units (crash_reporter can read "
           L"its options from a file named with settings=).";
  }
  if (!FitsValueField(dmpdir)) {
    return L"InitCrashModule returns -1: dmpdir is longer than 255 units.";
  }
  return nullptr;
}

bool RenderPid(int32_t pid, wchar_t (&out)[kPidTextUnits]) {
  for (wchar_t& unit : out) unit = L'\0';
  return _snwprintf_s(out, kPidTextUnits, _TRUNCATE, L"%d", static_cast<int>(pid)) != -1;
}

bool FillClientInfo(int32_t pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
                    const wchar_t* dmpdir, ClientInfoEntry (&entries)[kClientInfoCount]) {
  wchar_t pid_text[kPidTextUnits];
  if (!RenderPid(pid, pid_text)) return false;
  return FillEntry(entries[kPidIndex], kPidName, pid_text) &&
         FillEntry(entries[kVidIndex], kVidName, vid) &&
         FillEntry(entries[kCmdIndex], kCmdName, cmd) &&
         FillEntry(entries[kParaIndex], kParaName, para) &&
         FillEntry(entries[kDmpDirIndex], kDmpDirName, dmpdir);
}

}  // namespace crash
