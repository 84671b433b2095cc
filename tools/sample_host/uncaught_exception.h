// A terminate handler that writes an uncaught C++ exception's type and
// what() as the crash's annotations exception_type and exception_what,
// then lets the crash go on as the runtime's own handler would (libstdc++'s
// calls abort(), which the module dumps). Without it the dump shows only
// that abort() was called.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include "crash_module.h"

namespace uncaught_exception {

inline SetCrashAnnotationFn set_annotation = nullptr;
inline std::terminate_handler previous_handler = nullptr;

// UTF-8 (or the runtime's narrow text) as the 1023 units an annotation
// holds at most.
inline void Annotate(const wchar_t* key, const char* text) {
  wchar_t value[1024] = {};
  if (text != nullptr) {
    MultiByteToWideChar(CP_UTF8, 0, text, -1, value, 1023);
    value[1023] = L'\0';
  }
  set_annotation(key, value);
}

// The type's name as its source spells it where the compiler can say so.
inline void AnnotateType(const std::type_info& type) {
#if defined(__GNUC__)
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  Annotate(L"exception_type", status == 0 && readable != nullptr ? readable : type.name());
  std::free(readable);
#else
  Annotate(L"exception_type", type.name());
#endif
}

inline void RecordAndGoOn() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      AnnotateType(typeid(error));
      Annotate(L"exception_what", error.what());
    } catch (...) {
      Annotate(L"exception_type", "(not a std::exception)");
    }
  }
  if (previous_handler != nullptr) previous_handler();
  std::abort();
}

// `set` is the module's SetCrashAnnotation.
inline void Install(SetCrashAnnotationFn set) {
  set_annotation = set;
  previous_handler = std::set_terminate(RecordAndGoOn);
}

}  // namespace uncaught_exception
