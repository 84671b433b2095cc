// The checks on the host's five values and the table that carries them.
#include <stdio.h>
#include <wchar.h>

#include "module/module.h"

namespace crash {
namespace {

constexpr size_t kMaxValueLength = kValueUnits - 1;
constexpr wchar_t kDriveSeparator = L':';

// A null text counts as fitting: it is stored as the empty string.
bool FitsValueField(const wchar_t* text) {
  return text == nullptr || wcsnlen(text, kValueUnits) <= kMaxValueLength;
}

// A name field read from memory may be corrupt, so never read past it.
bool NameFieldEquals(const wchar_t (&field)[kNameUnits], const wchar_t* name) {
  for (int i = 0; i < kNameUnits; ++i) {
    if (field[i] != name[i]) return false;
    if (field[i] == L'\0') return true;
  }
  return false;
}

bool FillEntry(ClientInfoEntry& entry, const wchar_t* name, const wchar_t* value) {
  return CopyText(entry.name, kNameUnits, name) &&
         CopyText(entry.value, kValueUnits, value != nullptr ? value : L"");
}

}  // namespace

bool AreInitArgumentsValid(int32_t pid, const wchar_t* vid, const wchar_t* cmd,
                           const wchar_t* para, const wchar_t* dmpdir) {
  if (pid == 0) return false;
  if (vid == nullptr) return false;
  if (dmpdir == nullptr) return false;
  if (dmpdir[0] == L'\0') return false;
  if (dmpdir[1] != kDriveSeparator) return false;
  return FitsValueField(vid) && FitsValueField(cmd) && FitsValueField(para) &&
         FitsValueField(dmpdir);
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

const wchar_t* FindClientValue(const ClientInfoEntry* entries, int32_t count,
                               const wchar_t* name) {
  if (entries == nullptr || name == nullptr) return nullptr;
  const wchar_t* found = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (NameFieldEquals(entries[i].name, name)) found = entries[i].value;
  }
  return found;
}

bool TextEquals(const wchar_t* a, const wchar_t* b) {
  for (size_t i = 0;; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == L'\0') return true;
  }
}

bool CopyText(wchar_t* dst, size_t units, const wchar_t* src) {
  if (units == 0) return false;
  if (src == nullptr) src = L"";
  for (size_t i = 0; i < units; ++i) {
    dst[i] = src[i];
    if (src[i] == L'\0') return true;
  }
  dst[0] = L'\0';
  return false;
}

}  // namespace crash
