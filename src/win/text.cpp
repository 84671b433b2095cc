#include "win/text.h"

#include <windows.h>

namespace crash {
namespace {

constexpr wchar_t kSeparators[] = L"\\/";

}  // namespace

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int units = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), units, &out[0], bytes, nullptr, nullptr);
  return out;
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
