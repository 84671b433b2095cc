// The module runtime's two error hooks: an invalid parameter and a pure
// virtual call become a dump exactly as a crash does, then end the process.
#include <cstring>
#include <cwchar>

#include "handler/handler.h"

namespace crash {
namespace {

void WriteText(wchar_t (&field)[kAssertionTextUnits], const wchar_t* text) {
  _snwprintf_s(field, kAssertionTextUnits, _TRUNCATE, L"%s", text);
}

void BuildException(EXCEPTION_RECORD& record, CONTEXT& context, AssertionInfo& info,
                    DWORD code) {
  std::memset(&record, 0, sizeof(record));
  std::memset(&context, 0, sizeof(context));
  RtlCaptureContext(&context);
  record.ExceptionCode = code;
  record.NumberParameters = 3;
  record.ExceptionInformation[0] = reinterpret_cast<ULONG_PTR>(&info);
  record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info.file);
  record.ExceptionInformation[2] = info.line;
}

bool Dispatch(CrashHandler& handler, EXCEPTION_POINTERS* pointers, const AssertionInfo* info) {
  if (handler.server_client) return DispatchDump(pointers, info, handler, GetCurrentThreadId());
  return handler.HandOffToHandlerThread(pointers, info);
}

// What the runtime does with no handler installed. Its own entry for this
// is missing from the runtime the module links under MinGW, so the module
// ends the process with the same status.
void TakeRuntimeDefaultPath() {
#if defined(_MSC_VER)
  _invalid_parameter_noinfo();
#endif
  TerminateProcess(GetCurrentProcess(), kStatusInvalidCrtParameter);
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

void __cdecl OnInvalidParameter(const wchar_t* expression, const wchar_t* function,
                                const wchar_t* file, unsigned int line, uintptr_t reserved) {
  // The guard is never left: the process ends inside it.
  HandlerStackGuard guard;
  CrashHandler* handler = guard.handler();

  AssertionInfo info;
  FillAssertionInfo(info, expression, function, file, line, kAssertionInvalidParameter);
  EXCEPTION_RECORD record;
  CONTEXT context;
  BuildException(record, context, info, kStatusInvalidParameter);
  EXCEPTION_POINTERS pointers = {&record, &context};

  if (handler != nullptr && Dispatch(*handler, &pointers, &info)) std::exit(0);
  if (handler != nullptr && handler->prior_invalid_parameter_handler != nullptr) {
    handler->prior_invalid_parameter_handler(expression, function, file, line, reserved);
    std::exit(0);
  }
  TakeRuntimeDefaultPath();
  std::exit(0);
}

void __cdecl OnPureCall() {
  HandlerStackGuard guard;
  CrashHandler* handler = guard.handler();

  AssertionInfo info;
  std::memset(&info, 0, sizeof(info));
  info.type = kAssertionPureCall;
  EXCEPTION_RECORD record;
  CONTEXT context;
  BuildException(record, context, info, kStatusNoncontinuableException);
  EXCEPTION_POINTERS pointers = {&record, &context};

  if (handler != nullptr && Dispatch(*handler, &pointers, &info)) std::exit(0);
  if (handler != nullptr && handler->prior_purecall_handler != nullptr) {
    handler->prior_purecall_handler();
    std::exit(0);
  }
  // Leaving the guard puts the module's hooks back and frees the lock.
}

}  // namespace crash
