// Look-up and text helpers of the client information table.
#include "records/client_info.h"

namespace crash {
namespace {

// A name field read from memory may be corrupt, so never read past it.
bool NameFieldEquals(const wchar_t (&field)[kNameUnits], const wchar_t* name) {
  for (int i = 0; i < kNameUnits; ++i) {
    if (field[i] != name[i]) return false;
    if (field[i] == L'\0') return true;
  }
  return false;
}

}  // namespace

const wchar_t* FindClientValue(const ClientInfoEntry* entries, int32_t count,
                               const wchar_t* name) {
  if (entries == nullptr || name == nullptr) return nullptr;
  const wchar_t* found = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (NameFieldEquals(entries[i].name, name)) found = entries[i].value;
  }
  return found;
}

const wchar_t* FindClientValueOrEmpty(const ClientInfoEntry* entries, int32_t count,
                                      const wchar_t* name) {
  return OrEmpty(FindClientValue(entries, count, name));
}

void TerminateClientInfo(ClientInfoEntry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].name[kNameUnits - 1] = L'\0';
    entries[i].value[kValueUnits - 1] = L'\0';
  }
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
