// The runtime-error record as the hooks fill it.
#include "records/assertion_info.h"

#include <cstring>
#include <cwchar>

namespace crash {
namespace {

void WriteText(wchar_t (&field)[kAssertionTextUnits], const wchar_t* text) {
  _snwprintf_s(field, kAssertionTextUnits, _TRUNCATE, L"%s", text);
}

}  // namespace

void FillAssertionInfo(AssertionInfo& info, const wchar_t* expression, const wchar_t* function,
                       const wchar_t* file, uint32_t line, uint32_t type) {
  std::memset(&info, 0, sizeof(info));
  WriteText(info.expression, expression);
  WriteText(info.function, function);
  WriteText(info.file, file);
  info.line = line;
  info.type = type;
}

}  // namespace crash
