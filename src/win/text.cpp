#include "win/text.h"

#include <windows.h>

#include <cstdint>

namespace crash {
namespace {

constexpr wchar_t kSeparators[] = L"\\/";
constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

bool EndsOrDisguisesALine(wchar_t unit) {
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == L'%' || unit == 0x2028 ||
         unit == 0x2029 || (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069) ||
         unit == 0x200E || unit == 0x200F || unit == 0x061C;
}

void AppendEscaped(std::wstring& out, wchar_t unit) {
  out += L'%';
  if (unit > 0xFF) {
    out += L'u';
    out += kHexDigits[(unit >> 12) & 0xF];
    out += kHexDigits[(unit >> 8) & 0xF];
  }
  out += kHexDigits[(unit >> 4) & 0xF];
  out += kHexDigits[unit & 0xF];
}

}  // namespace

std::wstring EscapeLogValue(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      out += unit;
      out += text[++i];
      continue;
    }
    if (EndsOrDisguisesALine(unit) || IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendEscaped(out, unit);
      continue;
    }
    out += unit;
  }
  return out;
}

std::string Utf8(const std::wstring& text) {
  std::string out(3 * text.size(), '\0');
  const int bytes = Utf8Into(text.data(), text.size(), &out[0], out.size());
  out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  return out;
}

// By hand rather than through WideCharToMultiByte, which under Wine took
// about 5 ns a unit: SetCrashAnnotation converts every value it is given.
int Utf8Into(const wchar_t* text, size_t units, char* out, size_t capacity) {
  size_t written = 0;
  auto put = [&](uint32_t byte) { out[written++] = static_cast<char>(byte); };
  for (size_t i = 0; i < units; ++i) {
    uint32_t scalar = static_cast<uint16_t>(text[i]);
    if (scalar < 0x80 && written < capacity) {
      out[written++] = static_cast<char>(scalar);
      continue;
    }
    if (scalar >= 0xd800 && scalar <= 0xdfff) {
      const uint32_t next = i + 1 < units ? static_cast<uint16_t>(text[i + 1]) : 0;
      if (scalar <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
        scalar = 0x10000 + ((scalar - 0xd800) << 10) + (next - 0xdc00);
        ++i;
      } else {
        scalar = 0xfffd;
      }
    }
    const size_t length = scalar < 0x80 ? 1 : scalar < 0x800 ? 2 : scalar < 0x10000 ? 3 : 4;
    if (capacity - written < length) return -1;
    if (length == 1) {
      put(scalar);
    } else if (length == 2) {
      put(0xc0 | scalar >> 6);
      put(0x80 | (scalar & 0x3f));
    } else if (length == 3) {
      put(0xe0 | scalar >> 12);
      put(0x80 | ((scalar >> 6) & 0x3f));
      put(0x80 | (scalar & 0x3f));
    } else {
      put(0xf0 | scalar >> 18);
      put(0x80 | ((scalar >> 12) & 0x3f));
      put(0x80 | ((scalar >> 6) & 0x3f));
      put(0x80 | (scalar & 0x3f));
    }
  }
  return static_cast<int>(written);
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int bytes = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, nullptr, 0);
  if (units <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, &out[0], units);
  return out;
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t separator = path.find_last_of(kSeparators);
  if (separator == std::wstring::npos) return L".";
  return path.substr(0, separator);
}

std::wstring FileNameOf(const std::wstring& path) {
  const size_t separator = path.find_last_of(kSeparators);
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::wstring ExecutableFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return FolderOf(std::wstring(path, length));
}

}  // namespace crash
