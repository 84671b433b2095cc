// The rules every annotation and attachment path obeys, wherever it is made
// or read: the module's two calls, the dump's stream and the upload's form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crash {

constexpr size_t kMaxAnnotations = 64;
constexpr size_t kMaxAnnotationKeyUnits = 63;
constexpr size_t kMaxAnnotationValueUnits = 1023;
constexpr size_t kMaxAttachments = 8;
constexpr size_t kMaxAttachmentPathUnits = 259;

// Every key unit is ASCII, so a key's UTF-8 has as many bytes as units. A
// UTF-16 unit becomes at most three UTF-8 bytes (a pair of two becomes
// four), so these hold any value or path that passed the unit limits.
constexpr size_t kMaxAnnotationKeyBytes = kMaxAnnotationKeyUnits;
constexpr size_t kMaxAnnotationValueBytes = 3 * kMaxAnnotationValueUnits;
constexpr size_t kMaxAttachmentPathBytes = 3 * kMaxAttachmentPathUnits;

// The upload's own form fields. No annotation may take one of these names
// (compared without regard to ASCII case), since a field of the same name
// would pass for the upload's own.
constexpr const wchar_t* kUploadFieldProduct = L"product";
constexpr const wchar_t* kUploadFieldVersion = L"version";
constexpr const wchar_t* kUploadFieldPid = L"pid";
constexpr const wchar_t* kUploadFieldDump = L"upload_file_minidump";
constexpr const wchar_t* kReservedAnnotationKeys[] = {kUploadFieldProduct, kUploadFieldVersion,
                                                   kUploadFieldPid, kUploadFieldDump};

// Letters, digits, '_', '-' and '.'.
constexpr bool IsAnnotationKeyUnit(uint32_t unit) {
  return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') ||
         (unit >= '0' && unit <= '9') || unit == '_' || unit == '-' || unit == '.';
}

// A text unit's value: a char counts as unsigned, so no byte above 0x7f
// passes for a letter.
inline uint32_t UnitValue(char unit) { return static_cast<unsigned char>(unit); }
inline uint32_t UnitValue(wchar_t unit) { return static_cast<uint32_t>(unit); }

// One of kReservedAnnotationKeys, ASCII case ignored.
template <typename Unit>
bool IsReservedAnnotationKey(const Unit* key, size_t length) {
  for (const wchar_t* reserved : kReservedAnnotationKeys) {
    size_t i = 0;
    for (; i < length && reserved[i] != L'\0'; ++i) {
      uint32_t unit = UnitValue(key[i]);
      if (unit >= 'A' && unit <= 'Z') unit += 'a' - 'A';
      if (unit != static_cast<uint32_t>(reserved[i])) break;
    }
    if (i == length && reserved[i] == L'\0') return true;
  }
  return false;
}

// 1 to 63 key units, none reserved. `key` holds `length` units (char or
// wchar_t); no terminator is read.
template <typename Unit>
bool IsAcceptedAnnotationKey(const Unit* key, size_t length) {
  if (key == nullptr || length == 0 || length > kMaxAnnotationKeyUnits) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!IsAnnotationKeyUnit(UnitValue(key[i]))) return false;
  }
  return !IsReservedAnnotationKey(key, length);
}

// An absolute drive path: a letter, ':' and '\'.
template <typename Unit>
bool HasDrivePathShape(const Unit* path, size_t length) {
  if (path == nullptr || length < 3) return false;
  const uint32_t drive = UnitValue(path[0]);
  const bool letter = (drive >= 'a' && drive <= 'z') || (drive >= 'A' && drive <= 'Z');
  return letter && path[1] == ':' && path[2] == '\\';
}

}  // namespace crash
