// What every upload test shares: the collection service the fixture
// started (tools/collector/collector.py on 127.0.0.1; its port and store
// under UPLOAD_SERVICE_DIR), a bucket of that service's own for each test,
// a dump folder, and runs of crash hosts that name crash_reporter as their
// bug reporter, or of crash_reporter itself.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "crash_host_run.h"
#include "host_values.h"
#include "test_files.h"
#include "test_process.h"

namespace crash {
namespace test {

constexpr wchar_t kCrashReporter[] = L"crash_reporter.exe";
constexpr wchar_t kReporterLog[] = L"crash_reporter.log";
// Short, so that three tries take a fraction of a second.
constexpr wchar_t kFastRetries[] = L"retry-delays-ms=100,200";
constexpr DWORD kReporterRunTimeoutMs = 60000;

// One request the service recorded (STORE\BUCKET\NNNN.txt).
struct ServiceRequest {
  std::map<std::string, std::string> values;                // answer, id, file.size, ...
  std::vector<std::pair<std::string, std::string>> fields;  // the text parts, in order
  int number = 0;

  std::string Value(const std::string& key) const;
  // The last text part of that name; "" when none came.
  std::string Field(const std::string& name) const;
  bool Accepted() const;
};

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The service's address for this test's bucket, answering by `answer`
  // (the collector's plan: "200", "500x2,200", "400", "hang").
  std::wstring Url(const std::wstring& answer = L"200") const { return UrlOn(port_, answer); }
  std::wstring UrlOn(int port, const std::wstring& answer = L"200") const;

  // Every request of this test's bucket, in the order they came.
  std::vector<ServiceRequest> Requests() const;
  std::vector<ServiceRequest> Deliveries() const;  // those accepted
  // The dump the service saved for an accepted request: its path, its bytes.
  std::wstring SavedDumpPath(const ServiceRequest& request) const;
  std::optional<std::string> SavedDump(const ServiceRequest& request) const;

  // A crash host that crashes on its main thread with crash_reporter as its
  // bug reporter and `para` as its PARA; its run ends after the reporter's.
  CrashHostRun CrashWithReporter(const std::wstring& para, const std::wstring& dump_dir);
  CrashHostRun CrashWithReporter(const std::wstring& para) {
    return CrashWithReporter(para, dump_dir_);
  }

  // crash_reporter started as the module starts it, for `dump`, with
  // `para` words; its exit code.
  DWORD RunReporterFor(const std::wstring& dump, const std::vector<std::wstring>& para,
                       DWORD timeout_ms = kReporterRunTimeoutMs) const;
  // crash_reporter with these arguments as they are; its exit code.
  DWORD RunReporter(const std::vector<std::wstring>& arguments) const;

  // The reporter's log in `dir` (default: the dump folder), line by line.
  std::vector<std::string> LogLines(const std::wstring& dir = std::wstring()) const;
  // The number of log lines holding `text`.
  size_t LogCount(const std::string& text, const std::wstring& dir = std::wstring()) const;

  // A GET of the service's control page `path`; its body ("" on failure,
  // with a test failure).
  std::string ServiceGet(const std::wstring& path) const;

  // The .dmp files in the dump folder, sorted.
  std::vector<std::wstring> Dumps() const;

  TempDir scratch_;
  std::wstring dump_dir_;
  std::wstring store_dir_;  // the service's store, as Wine names it
  std::wstring bucket_;
  int port_ = 0;
};

// A name the module would give a dump of the test host's product, one
// per index within a test.
std::wstring DumpName(int index);

}  // namespace test
}  // namespace crash
