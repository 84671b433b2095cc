#include "signature.h"

#include <cctype>
#include <cstdio>

#include "win/text.h"

namespace crash {
namespace inspector {
namespace {

// The runtime's routines a crash passes through on its way to the handler,
// whoever the host is.
constexpr const char* kRuntimeFunctions[] = {
    "raise",        "abort",        "_assert",       "_wassert",        "__cxa_throw",
    "__cxa_rethrow", "__cxa_pure_virtual", "__cxa_call_terminate", "_CxxThrowException",
    "RaiseException", "terminate",   "__chkstk_ms",   "__chkstk",        "_alloca",
    "_purecall",    "_invalid_parameter", "__tmainCRTStartup", "mainCRTStartup",
    "WinMainCRTStartup", "_cexit",  "exit",          "_exit",
};

// Namespaces of the C++ runtime and its standard library, which a static
// link puts into the host's own image.
constexpr const char* kRuntimeNamespaces[] = {"std::", "__gnu_cxx::", "__cxxabiv1::",
                                              "__gnu_debug::"};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The name without its parameters: "f(int)" -> "f".
std::string BareName(const std::string& function) {
  return function.substr(0, function.find('('));
}

bool IsRuntimeFunction(const std::string& function) {
  const std::string bare = BareName(function);
  for (const char* name : kRuntimeFunctions) {
    if (bare == name) return true;
  }
  for (const char* prefix : kRuntimeNamespaces) {
    if (function.compare(0, std::string(prefix).size(), prefix) == 0) return true;
  }
  return bare.compare(0, 8, "_Unwind_") == 0;
}

// A system library (under the Windows folder) or the crash module itself.
bool IsRuntimeModule(const std::string& path) {
  const std::string lower = Lower(path);
  if (lower.find(":\\windows\\") != std::string::npos) return true;
  return Lower(Utf8(FileNameOf(Wide(path)))) == "crash_module.dll";
}

std::string Part(const SignatureFrame& frame) {
  return Utf8(FileNameOf(Wide(frame.module_path))) + "!" + frame.function;
}

}  // namespace

std::string CrashSignature(uint32_t code, const char* code_name,
                           const std::vector<SignatureFrame>& frames) {
  char number[16];
  std::snprintf(number, sizeof(number), "0x%08X", code);
  std::string signature = code_name != nullptr ? code_name : number;
  std::vector<const SignatureFrame*> chosen;
  for (const SignatureFrame& frame : frames) {
    if (chosen.size() == kSignatureFrames) break;
    if (frame.module_path.empty() || frame.function.empty()) continue;
    if (IsRuntimeModule(frame.module_path) || IsRuntimeFunction(frame.function)) continue;
    chosen.push_back(&frame);
  }
  if (chosen.empty()) {
    for (const SignatureFrame& frame : frames) {
      if (chosen.size() == kSignatureFrames) break;
      if (!frame.module_path.empty() && !frame.function.empty()) chosen.push_back(&frame);
    }
  }
  for (size_t i = 0; i < chosen.size(); ++i) {
    signature += (i == 0 ? " " : " < ") + Part(*chosen[i]);
  }
  return signature;
}

}  // namespace inspector
}  // namespace crash
