#include "crash_host_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace crash {
namespace test {
namespace {

constexpr DWORD kPollIntervalMs = 20;

std::atomic<unsigned> next_run_id{0};

std::map<std::string, std::vector<std::string>> ParseReport(const std::string& text) {
  std::map<std::string, std::vector<std::string>> report;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    report[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return report;
}

std::optional<std::wstring> ReadRecord(const std::wstring& path) {
  std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) return std::nullopt;
  EXPECT_EQ(0u, bytes->size() % sizeof(wchar_t)) << "a record of UTF-16 units";
  std::wstring line(bytes->size() / sizeof(wchar_t), L'\0');
  if (!line.empty()) std::memcpy(&line[0], bytes->data(), line.size() * sizeof(wchar_t));
  return line;
}

// The reporter is started before the host ends, so while no record is
// there it is either still running (a child of the host) or was never
// started.
std::optional<std::wstring> WaitForRecord(const ProcessOutcome& host,
                                          const std::wstring& record_path) {
  DWORD start = GetTickCount();
  for (;;) {
    if (FileExists(record_path)) return ReadRecord(record_path);
    if (ChildProcessIds(host.process_id, &host.creation_time).empty()) {
      if (FileExists(record_path)) return ReadRecord(record_path);
      return std::nullopt;
    }
    if (GetTickCount() - start >= kReporterTimeoutMs) {
      ADD_FAILURE() << "the bug reporter ran for " << kReporterTimeoutMs
                    << " ms without recording its command line";
      return std::nullopt;
    }
    Sleep(kPollIntervalMs);
  }
}

}  // namespace

std::string CrashHostRun::Reported(const std::string& key) const {
  auto found = report.find(key);
  if (found == report.end() || found->second.empty()) return std::string();
  return found->second.back();
}

unsigned long CrashHostRun::ReportedNumber(const std::string& key) const {
  return std::strtoul(Reported(key).c_str(), nullptr, 0);
}

std::vector<uint32_t> CrashHostRun::ReportedNumbers(const std::string& key) const {
  std::vector<uint32_t> numbers;
  auto found = report.find(key);
  if (found == report.end()) return numbers;
  for (const std::string& value : found->second) {
    numbers.push_back(static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0)));
  }
  return numbers;
}

CrashHostRun RunCrashHost(const TempDir& scratch, const CrashHostLaunch& launch) {
  unsigned id = next_run_id++;
  std::wstring report_path = scratch.Child(L"host_report_" + std::to_wstring(id) + L".txt");
  std::wstring record_path = scratch.Child(L"reporter_record_" + std::to_wstring(id) + L".bin");

  std::vector<std::wstring> arguments = {BinDir() + L"\\" + launch.exe};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  arguments.push_back(L"--report");
  arguments.push_back(report_path);

  CrashHostRun run;
  Environment environment = launch.environment;
  environment.emplace_back(kRecordVariable, record_path);
  run.process = RunProcess(JoinCommandLine(arguments), environment, launch.timeout_ms);
  if (!run.process.started) return run;
  if (run.process.finished) run.record = WaitForRecord(run.process, record_path);
  if (!launch.dump_dir.empty()) run.dump_files = ListFiles(launch.dump_dir);
  std::optional<std::string> report = ReadWholeFile(report_path);
  if (report) run.report = ParseReport(*report);
  return run;
}

}  // namespace test
}  // namespace crash
