// A client table and a temporary dump directory for handler tests.
#pragma once

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "handler/crash_handler.h"
#include "handler/handler_stack.h"
#include "handler/handler_stack_guard.h"
#include "handler/handler_stack_lock.h"
#include "handler/interception.h"

namespace crash_test {

// Five entries in the module's order, built without the module's entry points.
struct TestTable {
  crash::ClientInfoEntry entries[crash::kClientInfoCount] = {};
  crash::ClientInfoTable table{};

  TestTable(const wchar_t* pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
            const wchar_t* dmpdir) {
    Set(0, L"PID", pid);
    Set(1, L"VID", vid);
    Set(2, L"CMD", cmd);
    Set(3, L"PARA", para);
    Set(4, L"DMPDIR", dmpdir);
    table.entries = entries;
    table.count = crash::kClientInfoCount;
  }
  void Set(int i, const wchar_t* name, const wchar_t* value) {
    wcsncpy(entries[i].name, name, crash::kNameUnits - 1);
    wcsncpy(entries[i].value, value, crash::kValueUnits - 1);
  }
};

// A fresh directory under the temp directory, removed with its files.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static LONG counter = 0;
    wchar_t name[MAX_PATH];
    _snwprintf_s(name, MAX_PATH, _TRUNCATE, L"%lshandler_test_%lu_%ld", base,
                 GetCurrentProcessId(), InterlockedIncrement(&counter));
    path_ = name;
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempDir() { RemoveTree(path_); }
  const std::wstring& path() const { return path_; }

 private:
  static void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring full = dir + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(full);
        } else {
          DeleteFileW(full.c_str());
        }
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
  }
  std::wstring path_;
};

// The filter currently installed, read without changing it.
inline LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter() {
  LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(current);
  return current;
}

inline crash::InvalidParameterHook CurrentInvalidParameterHook() {
  return _get_invalid_parameter_handler();
}

inline crash::PureCallHook CurrentPureCallHook() {
  crash::PureCallHook current = _set_purecall_handler(nullptr);
  _set_purecall_handler(current);
  return current;
}

}  // namespace crash_test
