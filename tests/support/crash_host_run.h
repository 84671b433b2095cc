// One run of the crash host (tests/programs/crash_host) and what it left
// behind: its exit code, the files in its dump directory, what it reported
// about itself and the command line its bug reporter received.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_process.h"

namespace crash {
namespace test {

// Generous: a dump under Wine takes a second or two, and a hung host (a
// Wine bug can hang one whose dump failed) must still end the test.
constexpr DWORD kHostTimeoutMs = 60000;
constexpr DWORD kReporterTimeoutMs = 30000;

constexpr wchar_t kCrashHost[] = L"crash_host.exe";
constexpr wchar_t kLinkedCrashHost[] = L"crash_host_linked.exe";
constexpr wchar_t kRecordingReporter[] = L"echo_args.exe";
constexpr wchar_t kRecordVariable[] = L"CRASH_TEST_RECORD";

struct CrashHostLaunch {
  std::wstring exe = kCrashHost;  // a program in BinDir()
  // Options for the host; --report is added by the run.
  std::vector<std::wstring> arguments;
  // The directory whose files the run lists afterwards (normally the one
  // given with --dmpdir).
  std::wstring dump_dir;
  DWORD timeout_ms = kHostTimeoutMs;
  // Variables the host gets besides this process's environment.
  Environment environment;
};

struct CrashHostRun {
  ProcessOutcome process;
  std::vector<std::wstring> dump_files;  // names in dump_dir, sorted
  // The reporter's GetCommandLineW(), when a reporter recorded one.
  std::optional<std::wstring> record;
  // Every "key=value" line the host reported, values in order per key.
  std::map<std::string, std::vector<std::string>> report;

  // The last value reported under `key`, or "" when none was.
  std::string Reported(const std::string& key) const;
  // The last value under `key` as a decimal or 0x number; 0 when none.
  unsigned long ReportedNumber(const std::string& key) const;
  // Every value under `key` as a number, in order (thread ids, say).
  std::vector<uint32_t> ReportedNumbers(const std::string& key) const;
};

// Runs the host with CRASH_TEST_RECORD pointing into `scratch`, waits for
// it (bounded), then for its bug reporter: as long as a child of the host
// still runs and no record is there, up to kReporterTimeoutMs. A child that
// has ended has written its record, so the absence of both is final.
CrashHostRun RunCrashHost(const TempDir& scratch, const CrashHostLaunch& launch);

}  // namespace test
}  // namespace crash
