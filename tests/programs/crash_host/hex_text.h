// How a test gives the crash host a text that a command line cannot carry
// as it is (unpaired surrogates, control units, a zero inside): with --hex,
// every text value is written as UTF-16 units of four hex digits each.
#pragma once

#include <cstdio>
#include <cwchar>
#include <string>

namespace crash_host {

inline std::wstring HexText(const std::wstring& text) {
  std::wstring hex;
  for (wchar_t unit : text) {
    wchar_t digits[5];
    std::swprintf(digits, 5, L"%04X", static_cast<unsigned>(unit));
    hex += digits;
  }
  return hex;
}

// False when `hex` is not whole units of four hex digits; `out` is then
// left as it was.
inline bool DecodeHexText(const std::wstring& hex, std::wstring& out) {
  if (hex.size() % 4 != 0) return false;
  std::wstring decoded;
  for (size_t i = 0; i < hex.size(); i += 4) {
    const std::wstring digits = hex.substr(i, 4);
    if (digits.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) return false;
    decoded.push_back(static_cast<wchar_t>(std::wcstoul(digits.c_str(), nullptr, 16)));
  }
  out = decoded;
  return true;
}

}  // namespace crash_host
