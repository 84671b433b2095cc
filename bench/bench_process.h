// What the benchmark's runners share to start the processes they measure
// and to read their lists of counts.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "win/win.h"

namespace bench {

// A program path quoted for a command line (the benchmark's paths hold no
// quotes).
inline std::wstring Quote(const std::wstring& text) { return L"\"" + text + L"\""; }

// Starts `line`, its standard output and error going to `output` when one is
// given (inherited, so `output` must be inheritable); `process` owns it.
inline bool StartProcess(std::wstring line, HANDLE output, crash::UniqueHandle& process) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, output != nullptr, 0, nullptr,
                      nullptr, &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  process.Reset(info.hProcess);
  return true;
}

// "10,50,100" as counts; empty when the text is not such a list. Zeros are
// left out.
inline std::vector<size_t> ParseCounts(const wchar_t* text) {
  std::vector<size_t> counts;
  while (text != nullptr && *text != L'\0') {
    wchar_t* end = nullptr;
    const unsigned long value = wcstoul(text, &end, 10);
    if (end == text) return {};
    if (value > 0) counts.push_back(value);
    text = *end == L',' ? end + 1 : end;
    if (end == text && *end != L'\0') return {};
  }
  return counts;
}

}  // namespace bench
