// The exception of the module's own that carries a runtime error.
#include "handler/runtime_error.h"

#include <cstring>

namespace crash {
namespace {

void BuildException(RuntimeErrorReport& report, DWORD code) {
  std::memset(&report.record, 0, sizeof(report.record));
  std::memset(&report.context, 0, sizeof(report.context));
  RtlCaptureContext(&report.context);
  report.record.ExceptionCode = code;
  report.record.NumberParameters = 3;
  report.record.ExceptionInformation[0] = reinterpret_cast<ULONG_PTR>(&report.info);
  report.record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(report.info.file);
  report.record.ExceptionInformation[2] = report.info.line;
  report.pointers.ExceptionRecord = &report.record;
  report.pointers.ContextRecord = &report.context;
}

}  // namespace

void DescribeInvalidParameter(RuntimeErrorReport& report, const wchar_t* expression,
                              const wchar_t* function, const wchar_t* file, unsigned int line) {
  FillAssertionInfo(report.info, expression, function, file, line, kAssertionInvalidParameter);
  BuildException(report, kStatusInvalidParameter);
}

void DescribePureCall(RuntimeErrorReport& report) {
  std::memset(&report.info, 0, sizeof(report.info));
  report.info.type = kAssertionPureCall;
  BuildException(report, kStatusNoncontinuableException);
}

}  // namespace crash
