// Every way a shipped host dies through its C runtimes, as one table for
// both modes: what the host does (crash_host's options), how it ends without
// the module (measured here under Wine), and what the module must make of
// it. Each case runs the same host twice, without the module and with it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "crash_host_protocol.h"
#include "crash_host_run.h"
#include "host_values.h"
#include "records/assertion_info.h"
#include "test_dump.h"

namespace crash {
namespace test {

constexpr DWORD kStatusFatalAppExitCode = 0x40000015;  // an abort's dump
constexpr DWORD kExitAfterAbort = 3;                   // the runtimes' abort()
constexpr DWORD kExitAfterPureCall = 255;              // ucrtbase's _purecall under Wine
constexpr DWORD kNoDump = 0;

struct HostRuntimeCase {
  const char* name;
  const wchar_t* kind;                   // --crash
  std::vector<std::wstring> arguments;   // --runtime, --host-handler
  DWORD exit_code;                       // the host's, with the module and without
  DWORD dump_code;                       // the dump's exception code; kNoDump: no dump
  uint32_t assertion_type;               // kAssertionNone: no assertion stream
  const char* host_handler;              // the host's own handler that must run, or ""
  std::optional<uint64_t> dump_address = std::nullopt;  // the exception's address, when it is known
};

inline void PrintTo(const HostRuntimeCase& c, std::ostream* out) { *out << c.name; }

inline std::string HostRuntimeCaseName(const ::testing::TestParamInfo<HostRuntimeCase>& info) {
  return info.param.name;
}

inline const std::vector<HostRuntimeCase>& HostRuntimeCases() {
  static const std::vector<HostRuntimeCase> cases = {
      // The runtime itself calls the hook: a wcscpy_s that does not fit.
      // Without a handler of the host's, the runtime's default then raises
      // 0xC0000417, which reaches the filter and is not dumped again.
      {"invalid_parameter_in_ucrtbase", L"runtime-invalid-parameter",
       {L"--runtime", L"ucrtbase.dll"}, kStatusInvalidCrtParameter, kStatusInvalidParameter,
       kAssertionInvalidParameter, ""},
      {"invalid_parameter_in_msvcr120", L"runtime-invalid-parameter",
       {L"--runtime", L"msvcr120.dll"}, kStatusInvalidCrtParameter, kStatusInvalidParameter,
       kAssertionInvalidParameter, ""},
      {"pure_call_in_ucrtbase", L"runtime-purecall", {L"--runtime", L"ucrtbase.dll"},
       kExitAfterPureCall, kStatusNoncontinuableException, kAssertionPureCall, ""},
      // A MinGW host's abort() is msvcrt.dll's.
      {"abort_in_the_hosts_own_runtime", L"abort", {}, kExitAfterAbort, kStatusFatalAppExitCode,
       kAssertionNone, ""},
      {"abort_in_ucrtbase", L"runtime-abort", {L"--runtime", L"ucrtbase.dll"}, kExitAfterAbort,
       kStatusFatalAppExitCode, kAssertionNone, ""},
      // libstdc++'s terminate calls abort() on the throwing thread.
      {"uncaught_cpp_exception_of_a_mingw_host", L"uncaught-exception", {}, kExitAfterAbort,
       kStatusFatalAppExitCode, kAssertionNone, ""},
      // The host's own SIGABRT handler is kept and called; the module dumps
      // nothing unless that handler crashes.
      {"own_abort_handler_is_kept", L"abort", {L"--host-handler", L"sigabrt"}, kExitAfterAbort,
       kNoDump, kAssertionNone, "sigabrt"},
      {"own_abort_handler_that_crashes", L"abort", {L"--host-handler", L"sigabrt-crash"},
       kAccessViolation, kAccessViolation, kAssertionNone, "sigabrt-crash"},
      // The host's own handler decides: it returns, wcscpy_s returns its
      // error to a host that goes on, and a report the process survives
      // takes no dump...
      {"own_invalid_parameter_handler_decides_without_a_dump", L"runtime-invalid-parameter",
       {L"--runtime", L"msvcr120.dll", L"--host-handler", L"invalid-parameter"},
       crash_host::kExitSurvived, kNoDump, kAssertionNone, "invalid-parameter"},
      // ...so that the crash that ends the process later has its dump.
      {"crash_after_a_survived_invalid_parameter_is_dumped", L"runtime-invalid-parameter-then-av",
       {L"--runtime", L"msvcr120.dll", L"--host-handler", L"invalid-parameter"}, kAccessViolation,
       kAccessViolation, kAssertionNone, "invalid-parameter"},
      // g++ code calls a pure virtual through the 0 in its vtable: no runtime
      // is told, the call faults at address 0.
      {"pure_virtual_call_in_gcc_code", L"gcc-pure-virtual", {}, kAccessViolation,
       kAccessViolation, kAssertionNone, "", 0},
      // A pure call whose handling ends in abort(): one dump, the pure call's.
      {"pure_call_that_ends_in_abort", L"runtime-purecall",
       {L"--runtime", L"ucrtbase.dll", L"--host-handler", L"purecall-abort"}, kExitAfterAbort,
       kStatusNoncontinuableException, kAssertionPureCall, "purecall-abort"},
  };
  return cases;
}

// The same launch without the module.
inline CrashHostLaunch WithoutTheModule(CrashHostLaunch launch) {
  launch.arguments.push_back(L"--no-module");
  return launch;
}

// What both modes check of a case: the host ended as it does without the
// module, and its one dump (or none) says what happened. Returns the dump's
// contents for the mode's own checks.
inline std::optional<DumpContents> ExpectHostRuntimeOutcome(const HostRuntimeCase& c,
                                                            const CrashHostRun& bare,
                                                            const CrashHostRun& run,
                                                            const std::wstring& dump_dir) {
  EXPECT_TRUE(bare.process.finished);
  EXPECT_EQ(c.exit_code, bare.process.exit_code) << "without the module";
  EXPECT_TRUE(bare.dump_files.empty());
  EXPECT_EQ(c.host_handler, bare.Reported(crash_host::kHostHandler));

  EXPECT_TRUE(run.process.finished);
  EXPECT_EQ(c.exit_code, run.process.exit_code) << "with the module";
  EXPECT_EQ("0", run.Reported(crash_host::kInitResult));
  EXPECT_EQ(c.host_handler, run.Reported(crash_host::kHostHandler));

  if (c.dump_code == kNoDump) {
    EXPECT_TRUE(run.dump_files.empty());
    return std::nullopt;
  }
  EXPECT_EQ(1u, run.dump_files.size()) << "one crash, one dump";
  if (run.dump_files.size() != 1) return std::nullopt;
  std::optional<DumpContents> dump = ReadDump(dump_dir + L"\\" + run.dump_files[0]);
  if (!dump) return dump;

  const auto crash_thread = static_cast<uint32_t>(run.ReportedNumber(crash_host::kCrashThread));
  EXPECT_NE(0u, crash_thread);
  EXPECT_TRUE(dump->exception);
  if (!dump->exception) return dump;
  EXPECT_EQ(c.dump_code, dump->exception->code);
  if (c.dump_address) {
    EXPECT_EQ(*c.dump_address, dump->exception->address);
  }
  EXPECT_EQ(crash_thread, dump->exception->thread_id);
  EXPECT_TRUE(dump->HasThread(crash_thread));

  if (c.assertion_type == kAssertionNone) {
    EXPECT_FALSE(dump->assertion_bytes);
  } else {
    ExpectRuntimeErrorRecord(*dump, c.assertion_type);
  }
  if (c.dump_code == kStatusFatalAppExitCode) {
    // Captured on the aborting thread itself: a real instruction pointer,
    // which is also the exception's address.
    EXPECT_TRUE(dump->exception->eip);
    if (dump->exception->eip) {
      EXPECT_NE(0u, *dump->exception->eip);
      EXPECT_EQ(*dump->exception->eip, dump->exception->address);
    }
  }
  return dump;
}

// Two threads that call abort() at the same moment, or throw C++ exceptions
// nobody catches: the runtime's raise() puts SIGABRT back to the default
// before it calls a handler, so a second abort in that moment used to end
// the process under the first one's dump. Repeated, to show that the two
// no longer race.
constexpr int kTogetherRuns = 20;

struct TogetherCase {
  const char* name;
  const wchar_t* kind;
};

inline void PrintTo(const TogetherCase& c, std::ostream* out) { *out << c.name; }

inline const TogetherCase kTogetherCases[] = {
    {"two_aborts", L"abort-threads"},
    // libstdc++'s terminate calls abort() on each throwing thread.
    {"two_uncaught_exceptions", L"uncaught-exception-threads"},
};

inline std::string TogetherCaseName(const ::testing::TestParamInfo<TogetherCase>& info) {
  return info.param.name;
}

inline std::vector<std::wstring> TwoThreadsLetGoAtOnce() {
  return {L"--threads", L"2", L"--release", L"spin"};
}

// What one run must have left, on either road: the host ended as abort()
// ends it, with one whole dump of an abort on one of the two threads.
inline void ExpectOneAbortDump(const CrashHostRun& run, const std::wstring& dump_dir,
                               WrittenBy writer) {
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kExitAfterAbort, run.process.exit_code);
  const std::vector<uint32_t> threads = run.ReportedNumbers(crash_host::kCrashThread);
  ASSERT_EQ(2u, threads.size());
  ASSERT_EQ(1u, run.dump_files.size()) << "no dump, or more than one";
  const std::optional<DumpContents> dump = ReadDump(dump_dir + L"\\" + run.dump_files[0]);
  ASSERT_TRUE(dump && dump->exception) << "the dump is not whole";
  EXPECT_EQ(kStatusFatalAppExitCode, dump->exception->code);
  EXPECT_TRUE(dump->exception->thread_id == threads[0] || dump->exception->thread_id == threads[1])
      << "the dump names thread " << dump->exception->thread_id;
  ExpectHandlerInfo(*dump, dump->exception->thread_id, writer);
}

}  // namespace test
}  // namespace crash
