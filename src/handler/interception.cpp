// The road into the module: the unhandled-exception filter, and the
// module runtime's two error hooks, which make an invalid parameter and a
// pure virtual call a dump exactly as a crash is, then end the process.
#include "handler/interception.h"

#include <cstdlib>

#include "handler/process_dump_mark.h"

namespace crash {
namespace {

bool IsDebugEvent(DWORD code) {
  return code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP;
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

InterceptionGuard::InterceptionGuard() {
  if (stack_.handler() != nullptr) InstallRuntimeHooks(nullptr, nullptr);
}

InterceptionGuard::~InterceptionGuard() {
  if (stack_.handler() != nullptr) InstallModuleHooks();
}

bool RequestProcessDump(CrashTarget* handler, EXCEPTION_POINTERS* exception,
                        const AssertionInfo* assertion) {
  if (handler == nullptr || ProcessDumpMade()) return false;
  if (!handler->RequestDump(exception, assertion)) return false;
  MarkProcessDumpMade();
  return true;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  InterceptionGuard guard;
  CrashTarget* handler = guard.handler();
  if (handler == nullptr) return kVerdictContinueSearch;

  const DWORD code = (exception != nullptr && exception->ExceptionRecord != nullptr)
                         ? exception->ExceptionRecord->ExceptionCode
                         : 0;
  bool dumped = false;
  if (!IsDebugEvent(code) || handler->dump_debug_events()) {
    dumped = RequestProcessDump(handler, exception, nullptr);
  }
  if (dumped) return kVerdictExecuteHandler;
  if (handler->prior_exception_filter() != nullptr) {
    return handler->prior_exception_filter()(exception);
  }
  return kVerdictContinueSearch;
}

void __cdecl OnInvalidParameter(const wchar_t* expression, const wchar_t* function,
                                const wchar_t* file, unsigned int line, uintptr_t) {
  // The guard is never left: the process ends inside it.
  InterceptionGuard guard;
  RuntimeErrorReport report;
  DescribeInvalidParameter(report, expression, function, file, line);
  if (RequestProcessDump(guard.handler(), &report.pointers, &report.info)) std::exit(0);
  TakeRuntimeDefaultPath();
  std::exit(0);
}

void __cdecl OnPureCall() {
  InterceptionGuard guard;
  RuntimeErrorReport report;
  DescribePureCall(report);
  if (RequestProcessDump(guard.handler(), &report.pointers, &report.info)) std::exit(0);
  // Leaving the guard puts the module's hooks back and frees the lock.
}

}  // namespace crash
