// The real crash_server.exe as a process a test owns: started with a ready
// event and its output in a log file, killed when the test ends whatever
// happened.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <utility>

#include "crash_host_run.h"
#include "server_client/server_client.h"
#include "test_files.h"
#include "test_process.h"
#include "win/win.h"

namespace crash {
namespace test {

constexpr wchar_t kCrashServer[] = L"crash_server.exe";
constexpr wchar_t kRecordDirVariable[] = L"CRASH_TEST_RECORD_DIR";
constexpr DWORD kServerStartMs = 10000;
constexpr DWORD kServerLogWaitMs = 20000;
constexpr DWORD kKillWaitMs = 5000;
constexpr DWORD kPollMs = 20;

// Nobody serves the fixed pipe name in this prefix.
inline bool PipeNameIsFree() {
  return !WaitNamedPipeW(kServerPipeName, 1) && GetLastError() == ERROR_FILE_NOT_FOUND;
}

// This process's environment without any recording variable, plus
// `name`=`value`, as the block CreateProcessW takes.
inline std::wstring EnvironmentWith(const std::wstring& name, const std::wstring& value) {
  std::wstring block;
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, kRecordVariable, wcslen(kRecordVariable)) == 0) continue;
    block += entry;
    block += L'\0';
  }
  if (current != nullptr) FreeEnvironmentStringsW(current);
  block += name + L"=" + value;
  block += L'\0';
  block += L'\0';
  return block;
}

// bin/crash_server.exe with its standard output and error in a log file.
// Start waits (bounded) until it serves the pipe; the process is killed, if
// it still runs, when the object goes. With a record directory, every bug
// reporter it starts leaves its record there (the reporter inherits the
// server's environment, not the host's); without one the server inherits
// this process's environment as it is.
class ServerProcess {
 public:
  explicit ServerProcess(std::wstring log_path, std::wstring record_dir = L"")
      : log_path_(std::move(log_path)), record_dir_(std::move(record_dir)) {}
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { Kill(); }

  bool Start(const std::wstring& arguments = L"") {
    static std::atomic<unsigned> serial{0};
    const std::wstring ready_name = L"crash_server_e2e_ready_" +
                                    std::to_wstring(GetCurrentProcessId()) + L"_" +
                                    std::to_wstring(serial++);
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    UniqueFile log(CreateFileW(log_path_.c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!ready || !log) return false;
    std::wstring line =
        JoinCommandLine({BinDir() + L"\\" + kCrashServer, L"--ready-event", ready_name});
    if (!arguments.empty()) line += L" " + arguments;
    std::wstring environment =
        record_dir_.empty() ? L"" : EnvironmentWith(kRecordDirVariable, record_dir_);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = log.Get();
    startup.hStdError = log.Get();
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        environment.empty() ? nullptr : &environment[0], nullptr, &startup,
                        &info)) {
      ADD_FAILURE() << "cannot start " << Narrow(line) << " (error " << GetLastError() << ")";
      return false;
    }
    CloseHandle(info.hThread);
    process_.Reset(info.hProcess);
    process_id_ = info.dwProcessId;
    const HANDLE waits[] = {ready.Get(), process_.Get()};
    return WaitForMultipleObjects(2, waits, FALSE, kServerStartMs) == WAIT_OBJECT_0;
  }

  void Kill() {
    if (!process_) return;
    TerminateProcess(process_.Get(), 1);
    WaitForSingleObject(process_.Get(), kKillWaitMs);
    process_.Reset();
  }

  // The exit code once it ended within the bound; STILL_ACTIVE otherwise.
  DWORD WaitForExit(DWORD timeout_ms) const {
    DWORD code = STILL_ACTIVE;
    if (process_ && WaitForSingleObject(process_.Get(), timeout_ms) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process_.Get(), &code);
    }
    return code;
  }

  std::string Log() const { return ReadWholeFile(log_path_).value_or(""); }

  // How many lines of the log hold `text`.
  size_t CountLogLines(const std::string& text) const {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  // Polls until `count` lines hold `text`; false when the bound ran out.
  bool WaitForLogLines(const std::string& text, size_t count) const {
    const DWORD start = GetTickCount();
    while (CountLogLines(text) < count) {
      if (GetTickCount() - start >= kServerLogWaitMs) return false;
      Sleep(kPollMs);
    }
    return true;
  }

  DWORD process_id() const { return process_id_; }

 private:
  std::wstring log_path_;
  std::wstring record_dir_;
  UniqueHandle process_;
  DWORD process_id_ = 0;
};

}  // namespace test
}  // namespace crash
