// A crash's signature: a short string that names where the crash happened
// in the host's own code, the same for the same crash in every build of
// that code and different for different crashes, so that a collection
// service can count crashes by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crash {
namespace inspector {

// One frame as the signature sees it, inlined calls included.
struct SignatureFrame {
  std::string module_path;  // as the dump records it; empty when in no module
  std::string function;     // empty when nothing names it
};

// How many of the host's frames make a signature.
constexpr size_t kSignatureFrames = 3;

// "EXCEPTION_ACCESS_VIOLATION app.exe!Run() < app.exe!Main()": the code's
// name (or its number) and the first frames, innermost first, that lie in
// the host's own code: named, and neither in a system library, in the
// crash module, nor one of the runtime's routines (raise, abort, the C++
// runtime's throw and terminate, the standard library's own functions).
// When no frame qualifies, the first named frames of any module are used.
// No addresses, offsets or lines, which move with every build.
std::string CrashSignature(uint32_t code, const char* code_name,
                           const std::vector<SignatureFrame>& frames);

}  // namespace inspector
}  // namespace crash
