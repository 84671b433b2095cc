// What every test of hosts and the real crash server shares: the host's
// fixture, the server as a process the test owns (killed when the test
// ends, whatever happened), and hosts that register and then wait in the
// background for one named event.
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
#include "crash_host_run.h"
#include "crash_server_process.h"
#include "host_fixture.h"
#include "host_values.h"
#include "server_client/server_client.h"
#include "test_dump.h"
#include "test_files.h"
#include "win/win.h"

namespace crash {
namespace test {

// Far beyond what a dump takes and far below the module's 15000 ms wait
// for the server: a host that ends later was held up by that wait.
constexpr DWORD kHostEndsBeforeServerTimeoutMs = 10000;
// A host whose server cannot serve it learns so at once.
constexpr DWORD kHostLearnsOfFailureMs = 5000;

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

class HostsAndServer : public CrashHostTest {
 protected:
  void SetUp() override {
    CrashHostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(CreateDirectoryW(record_dir_.c_str(), nullptr));
  }

  void TearDown() override {
    server_.Kill();
    if (HasFailure()) std::printf("crash_server's log:\n%s", server_.Log().c_str());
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

  std::wstring record_dir_ = scratch_.Child(L"records");
  ServerProcess server_{scratch_.Child(L"crash_server.log"), record_dir_};
};

}  // namespace test
}  // namespace crash
