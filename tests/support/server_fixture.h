// What every test of hosts and the real crash server shares: the server as
// a process the test owns (killed when the test ends, whatever happened),
// hosts that register and then wait in the background for one named event,
// a scratch directory with a dump directory two missing levels below it,
// and the recording bug reporter, copied to a path with a space.
//
// The server starts the bug reporter, so the reporter inherits the
// server's environment, not the host's: the server is given a directory in
// which every reporter run leaves a record of its own.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <future>
#include <string>
#include <vector>

#include "crash_host_protocol.h"
#include "dump_name_check.h"
#include "crash_host_run.h"
#include "host_values.h"
#include "server_client/server_client.h"
#include "test_dump.h"
#include "test_files.h"
#include "win/win.h"

namespace crash {
namespace test {

constexpr wchar_t kCrashServer[] = L"crash_server.exe";
constexpr wchar_t kRecordDirVariable[] = L"CRASH_TEST_RECORD_DIR";
constexpr DWORD kServerStartMs = 10000;
constexpr DWORD kServerLogWaitMs = 20000;
constexpr DWORD kKillWaitMs = 5000;
constexpr DWORD kPollMs = 20;

// Far beyond what a dump takes and far below the module's 15000 ms wait
// for the server: a host that ends later was held up by that wait.
constexpr DWORD kHostEndsBeforeServerTimeoutMs = 10000;
// A host whose server cannot serve it learns so at once.
constexpr DWORD kHostLearnsOfFailureMs = 5000;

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

// bin/crash_server.exe with its standard error in a log file. Start waits
// (bounded) until it serves the pipe; the process is killed, if it still
// runs, when the object goes.
class ServerProcess {
 public:
  ServerProcess(std::wstring log_path, std::wstring record_dir)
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
    std::wstring environment = EnvironmentWith(kRecordDirVariable, record_dir_);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = log.Get();
    startup.hStdError = log.Get();
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        &environment[0], nullptr, &startup, &info)) {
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

// The server's log line for a registered host, by its operating-system id.
inline std::string RegisteredLine(DWORD host_process_id) {
  return "registered process " + std::to_string(host_process_id) + " ";
}

struct TimedHostRun {
  CrashHostRun run;
  DWORD ms = 0;  // from the release (or the start, for a host run at once) to its end
};

// Runs `launch` and measures how long the host took.
inline TimedHostRun RunTimedHost(const TempDir& scratch, const CrashHostLaunch& launch) {
  TimedHostRun timed;
  const DWORD start = GetTickCount();
  timed.run = RunCrashHost(scratch, launch);
  timed.ms = GetTickCount() - start;
  return timed;
}

// Hosts that register, then wait for one named event before their fault,
// each run (bounded) on a thread of its own. The event is set at the latest
// when the object goes, so that no host is left waiting.
class WaitingHosts {
 public:
  explicit WaitingHosts(const TempDir& scratch) : scratch_(scratch) {
    static std::atomic<unsigned> serial{0};
    name_ = L"crash_host_e2e_go_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(serial++);
    event_.Reset(CreateEventW(nullptr, TRUE, FALSE, name_.c_str()));
  }
  WaitingHosts(const WaitingHosts&) = delete;
  WaitingHosts& operator=(const WaitingHosts&) = delete;
  ~WaitingHosts() { Finish(); }

  bool ok() const { return static_cast<bool>(event_); }

  void Start(CrashHostLaunch launch) {
    launch.arguments.push_back(L"--wait-event");
    launch.arguments.push_back(name_);
    runs_.push_back(std::async(std::launch::async, [this, launch] {
      TimedHostRun timed;
      timed.run = RunCrashHost(scratch_, launch);
      const DWORD end = GetTickCount();
      timed.ms = released_ ? end - released_at_ : 0;
      return timed;
    }));
  }

  // Called by the test's own thread only.
  void Release() {
    if (released_) return;
    released_at_ = GetTickCount();
    released_ = true;
    SetEvent(event_.Get());
  }

  // Releases the hosts that still wait and collects every run, in the
  // order they were started.
  std::vector<TimedHostRun> Finish() {
    Release();
    std::vector<TimedHostRun> done;
    for (auto& run : runs_) {
      if (run.valid()) done.push_back(run.get());
    }
    runs_.clear();
    return done;
  }

 private:
  const TempDir& scratch_;
  std::wstring name_;
  UniqueHandle event_;
  std::atomic<bool> released_{false};
  std::atomic<DWORD> released_at_{0};
  std::vector<std::future<TimedHostRun>> runs_;
};

class HostsAndServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_TRUE(CreateDirectoryW(record_dir_.c_str(), nullptr));
    const std::wstring reporter_dir = scratch_.Child(L"bug reporter");
    ASSERT_TRUE(CreateDirectoryW(reporter_dir.c_str(), nullptr));
    reporter_ = reporter_dir + L"\\" + kRecordingReporter;
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\" + kRecordingReporter).c_str(), reporter_.c_str(), TRUE))
        << "error " << GetLastError();
  }

  void TearDown() override {
    server_.Kill();
    if (HasFailure()) std::printf("crash_server's log:\n%s", server_.Log().c_str());
  }

  // A run of `exe` with the fixture's five values (its PID replaced by
  // `pid`, when given), `--crash kind` and `extra`.
  CrashHostLaunch Launch(const wchar_t* exe, const wchar_t* kind,
                         std::vector<std::wstring> extra = {},
                         const std::wstring& pid = kHostPidText) const {
    CrashHostLaunch launch;
    launch.exe = exe;
    launch.arguments = {L"--pid",  pid,       L"--vid",    kHostVid,  L"--cmd",   reporter_,
                        L"--para", kHostPara, L"--dmpdir", dump_dir_, L"--crash", kind};
    launch.arguments.insert(launch.arguments.end(), extra.begin(), extra.end());
    launch.dump_dir = dump_dir_;
    return launch;
  }

  // What the bug reporter must receive for the dump named `dump_name`: the
  // same line an in-process dump gives it.
  std::wstring ExpectedRecord(const std::wstring& dump_name,
                              const std::wstring& pid = kHostPidText) const {
    return L"\"" + reporter_ + L"\"  pid=" + pid + L" version=" + kHostVid + L" \"dmpfile=" +
           dump_dir_ + L"\\" + dump_name + L"\" " + kHostPara + L" ";
  }

  // PID_VID_<time of the dump>.dmp, the time lying between the two given.
  void ExpectDumpName(const std::wstring& name, const std::wstring& not_before,
                      const std::wstring& not_after, const std::wstring& pid = kHostPidText) const {
    ExpectHostDumpName(name, pid, not_before, not_after);
  }

  // The server's stream: its writer is no thread of the host, so only the
  // requester, the crashing thread, is named.
  static void ExpectServerHandlerInfo(const DumpContents& dump, uint32_t crash_thread) {
    ASSERT_TRUE(dump.handler_info_bytes);
    EXPECT_EQ(sizeof(HandlerInfoStream), dump.handler_info_bytes->size());
    ASSERT_TRUE(dump.handler_info);
    EXPECT_EQ(kRequesterThreadValid, dump.handler_info->valid_flags);
    EXPECT_EQ(crash_thread, dump.handler_info->requester_thread_id);
    EXPECT_TRUE(dump.HasThread(crash_thread));
  }

  // The records of the reporter runs so far, in no particular order.
  std::vector<std::wstring> Records() const {
    std::vector<std::wstring> records;
    const std::wstring extension = L".bin";
    for (const std::wstring& name : ListFiles(record_dir_)) {
      if (name.size() <= extension.size() ||
          name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        continue;
      }
      const std::string bytes = ReadWholeFile(record_dir_ + L"\\" + name).value_or("");
      records.emplace_back(reinterpret_cast<const wchar_t*>(bytes.data()),
                           bytes.size() / sizeof(wchar_t));
    }
    return records;
  }

  // The server starts the reporter after telling the host its dump is
  // written, so the records may come after the host has ended.
  std::vector<std::wstring> WaitForRecords(size_t count) const {
    const DWORD start = GetTickCount();
    std::vector<std::wstring> records = Records();
    while (records.size() < count && GetTickCount() - start < kReporterTimeoutMs) {
      Sleep(kPollMs);
      records = Records();
    }
    return records;
  }

  std::wstring DumpPath(const std::wstring& name) const { return dump_dir_ + L"\\" + name; }

  TempDir scratch_;
  std::wstring dump_dir_ = scratch_.Child(L"dumps\\nested");
  std::wstring record_dir_ = scratch_.Child(L"records");
  std::wstring reporter_;
  ServerProcess server_{scratch_.Child(L"crash_server.log"), record_dir_};
};

}  // namespace test
}  // namespace crash
