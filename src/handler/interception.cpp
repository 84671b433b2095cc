// The road into the module: the unhandled-exception filter, and the
// module runtime's two error hooks, which make an invalid parameter and a
// pure virtual call a dump exactly as a crash is, then end the process.
#include "handler/interception.h"

#include <cstdlib>
#include <cstring>

#include "handler/crash_handler.h"
#include "handler/handler_stack.h"
#include "records/assertion_info.h"

namespace crash {
namespace {

bool IsDebugEvent(DWORD code) {
  return code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP;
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

void InstallModuleHooks() {
  SetUnhandledExceptionFilter(OnUnhandledException);
  InstallRuntimeHooks(OnInvalidParameter, OnPureCall);
}

void InstallRuntimeHooks(InvalidParameterHook invalid_parameter, PureCallHook pure_call) {
  _set_invalid_parameter_handler(invalid_parameter);
  _set_purecall_handler(pure_call);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  HandlerStackGuard guard;
  CrashHandler* handler = guard.handler();
  if (handler == nullptr) return kVerdictContinueSearch;

  const DWORD code = (exception != nullptr && exception->ExceptionRecord != nullptr)
                         ? exception->ExceptionRecord->ExceptionCode
                         : 0;
  bool dumped = false;
  if (!IsDebugEvent(code) || handler->dump_debug_events()) {
    dumped = handler->RequestDump(exception, nullptr);
  }
  if (dumped) return kVerdictExecuteHandler;
  if (handler->prior_exception_filter() != nullptr) {
    return handler->prior_exception_filter()(exception);
  }
  return kVerdictContinueSearch;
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

  if (handler != nullptr && handler->RequestDump(&pointers, &info)) std::exit(0);
  if (handler != nullptr && handler->prior_invalid_parameter_handler() != nullptr) {
    handler->prior_invalid_parameter_handler()(expression, function, file, line, reserved);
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

  if (handler != nullptr && handler->RequestDump(&pointers, &info)) std::exit(0);
  if (handler != nullptr && handler->prior_purecall_handler() != nullptr) {
    handler->prior_purecall_handler()();
    std::exit(0);
  }
  // Leaving the guard puts the module's hooks back and frees the lock.
}

}  // namespace crash
