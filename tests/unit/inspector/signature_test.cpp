// The crash signature: the host's own first frames, nothing that moves
// between builds.
#include <gtest/gtest.h>

#include "signature.h"

namespace crash {
namespace inspector {
namespace {

// No argument tells CrashSignature which module is the host; it has only the frames' paths to go
// by. The crash module shares the host's folder, so the folder alone cannot separate the two. The
// two system paths differ in letter case, yet frames of both are skipped.
constexpr char kHost[] = "Z:\\build\\app.exe";
constexpr char kKernel[] = "C:\\windows\\system32\\kernel32.dll";
constexpr char kRuntime[] = "C:\\Windows\\System32\\msvcrt.dll";
constexpr char kModule[] = "Z:\\build\\crash_module.dll";

struct SignatureCase {
  const char* what;
  std::vector<SignatureFrame> frames;
  const char* expected;
};

// At most three frames are joined with " < ", innermost first, so "main" in the first case is cut
// off as the fourth. Skipped frames do not use up a place: in the third case five are passed over
// before Parse(int) is taken. System frames count only when nothing else is left, and even then an
// unnamed one is dropped.
TEST(CrashSignature, NamesTheHostsFirstFramesSkippingTheRuntime) {
  const SignatureCase cases[] = {
      {"the host's first three frames",
       {{kHost, "Ledger::Record(int)"}, {kHost, "Tally(int)"}, {kHost, "Provoke()"},
        {kHost, "main"}},
       "EXCEPTION_ACCESS_VIOLATION app.exe!Ledger::Record(int) < app.exe!Tally(int) < "
       "app.exe!Provoke()"},
      {"system libraries, the crash module and frames of no module skipped",
       {{"", ""}, {kRuntime, "strlen"}, {kModule, "crash::Dispatch()"}, {kHost, "Measure(char const*)"},
        {kKernel, "BaseThreadInitThunk"}},
       "EXCEPTION_ACCESS_VIOLATION app.exe!Measure(char const*)"},
      {"the runtime's routines and the standard library inside the host skipped",
       {{kHost, "raise"}, {kHost, "abort"}, {kHost, "__cxa_throw"},
        {kHost, "std::_Function_handler<void (int), Run()::{lambda(int)#1}>::_M_invoke()"},
        {kHost, "_Unwind_RaiseException"}, {kHost, "Parse(int)"}},
       "EXCEPTION_ACCESS_VIOLATION app.exe!Parse(int)"},
      {"unnamed frames skipped",
       {{kHost, ""}, {kHost, "Run()"}},
       "EXCEPTION_ACCESS_VIOLATION app.exe!Run()"},
      {"only the system's frames: those",
       {{kKernel, "BaseThreadInitThunk"}, {kKernel, ""}},
       "EXCEPTION_ACCESS_VIOLATION kernel32.dll!BaseThreadInitThunk"},
      {"no named frame at all",
       {{"", ""}},
       "EXCEPTION_ACCESS_VIOLATION"},
  };
  for (const SignatureCase& c : cases) {
    EXPECT_EQ(c.expected, CrashSignature(0xC0000005, "EXCEPTION_ACCESS_VIOLATION", c.frames))
        << c.what;
  }
  // Without a name for the exception, its code in hexadecimal takes the name's place.
  EXPECT_EQ("0xE0001234 app.exe!Run()", CrashSignature(0xE0001234, nullptr, {{kHost, "Run()"}}));
}

}  // namespace
}  // namespace inspector
}  // namespace crash
