// What a test's own thread wrote with OutputDebugStringW, caught as the
// print exception it raises.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace crash {
namespace test {

constexpr DWORD kDbgPrintAnsi = 0x40010006;  // DBG_PRINTEXCEPTION_C
constexpr DWORD kDbgPrintWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

// OutputDebugStringW raises a print exception that a vectored handler sees
// before the system's own; the capture keeps the texts and lets it go on.
// The system may raise the wide and then the narrow form of one message, so
// a message is kept once per form and compared by form.
class DebugOutputCapture {
 public:
  DebugOutputCapture() {
    current_ = this;
    handler_ = AddVectoredExceptionHandler(1, &DebugOutputCapture::OnException);
  }
  ~DebugOutputCapture() {
    RemoveVectoredExceptionHandler(handler_);
    current_ = nullptr;
  }
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  // Each message as the narrow form carries it (the wide form when the
  // system raised only that one).
  std::vector<std::wstring> Messages() const { return narrow_.empty() ? wide_ : narrow_; }

 private:
  static LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    if (current_ == nullptr || record.NumberParameters < 2 ||
        GetCurrentThreadId() != current_->thread_id_) {
      return EXCEPTION_CONTINUE_SEARCH;
    }
    if (record.ExceptionCode == kDbgPrintWide) {
      current_->wide_.emplace_back(reinterpret_cast<const wchar_t*>(record.ExceptionInformation[1]));
    } else if (record.ExceptionCode == kDbgPrintAnsi) {
      const std::string text(reinterpret_cast<const char*>(record.ExceptionInformation[1]));
      current_->narrow_.emplace_back(text.begin(), text.end());
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }

  static inline DebugOutputCapture* current_ = nullptr;
  PVOID handler_ = nullptr;
  DWORD thread_id_ = GetCurrentThreadId();
  std::vector<std::wstring> wide_;
  std::vector<std::wstring> narrow_;
};

}  // namespace test
}  // namespace crash
