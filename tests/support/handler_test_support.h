// A client table and the hooks in place, for handler tests.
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
#include "test_files.h"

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
