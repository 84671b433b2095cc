/*
 * Gives each upload test a bucket of its own in the running collection service, starts the
 * reporter directly or through a crashing host, and reads the outcome back from files. SetUp has
 * to succeed first, since it fills the port, store, bucket and dump folder the other methods build
 * on. UrlOn puts the bucket into the address, the service records what arrives under that bucket,
 * and Requests parses those records again on each call. The reporter's side of a run is read from
 * its log and from the names left in the dump folder.
 */
#include "upload_fixture.h"

#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "http_upload.h"
#include "upload_form.h"
#include "upload_state.h"
#include "reporter/reporter.h"

namespace crash {
namespace test {
namespace {

constexpr wchar_t kServiceDirVariable[] = L"UPLOAD_SERVICE_DIR";
// Applies to each WinHTTP phase separately (resolve, connect, send, receive), not to a whole
// request.
constexpr DWORD kControlTimeoutMs = 5000;

// Wine shows the Unix root as drive Z:.
std::wstring WinePath(const std::wstring& unix_path) {
  // For example, /tmp/service becomes Z:\tmp\service.
  std::wstring path = L"Z:" + unix_path;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// Reads one key=value pair per line. "field.lang=de" is added to fields as lang and de, while
// "answer=200" goes into values. Repeated fields are all kept in order; for a repeated key in
// values the last one stays.
ServiceRequest ParseRequest(const std::string& text, int number) {
  ServiceRequest request;
  request.number = number;
  std::istringstream lines(text);
  std::string line;
  const std::string field_prefix = "field.";
  while (std::getline(lines, line)) {
    // The first equals sign separates, so a value may hold more of them. A line without one is
    // skipped.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    // Unescaping comes after the text is split into lines and at the equals sign, so characters it
    // restores cannot be taken for separators.
    const std::string value = reporter::PercentUnescape(line.substr(equals + 1), reporter::kLineSpecials);
    if (key.compare(0, field_prefix.size(), field_prefix) == 0) {
      request.fields.emplace_back(key.substr(field_prefix.size()), value);
    } else {
      request.values[key] = value;
    }
  }
  return request;
}

// Gives a name such as UploadTest_SettingsThatCannotBeUsedAreLoggedAndIgnored. It has to be called
// while a test is running, SetUp included, because GoogleTest has no current test info otherwise.
std::wstring TestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!plain) c = '_';
  }
  // By now the name holds only ASCII letters, digits and underscores, so widening it char by char
  // is exact, and it can go into a URL or a path without escaping.
  return std::wstring(name.begin(), name.end());
}

}  // namespace

// A missing key and an empty value look the same to the caller.
std::string ServiceRequest::Value(const std::string& key) const {
  auto found = values.find(key);
  return found == values.end() ? std::string() : found->second;
}

std::string ServiceRequest::Field(const std::string& name) const {
  std::string value;
  for (const auto& field : fields) {
    if (field.first == name) value = field.second;
  }
  return value;
}

bool ServiceRequest::Accepted() const {
  // A missing or non-numeric answer turns into 0 and so counts as not accepted.
  const int answer = std::atoi(Value("answer").c_str());
  return answer >= 200 && answer < 300;
}

std::wstring DumpName(int index) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  // Replaces the clock's milliseconds, so that names made within one second still differ by index.
  // The remainder keeps the value in the valid range 0 to 999, which means index 1000 gives the
  // same milliseconds as index 0.
  now.wMilliseconds = static_cast<WORD>(index % 1000);
  return std::wstring(kHostPidText) + L"_" + kHostVid + L"_" + DumpTimestamp(now) + L".dmp";
}

// The assertions are fatal: GoogleTest does not run the test body when one of them fails here.
void UploadTest::SetUp() {
  ASSERT_FALSE(scratch_.path().empty());
  wchar_t service[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(kServiceDirVariable, service, MAX_PATH);
  // The call returns 0 for an unset variable and the size it needs when the buffer is too small,
  // so both ends of the range are checked.
  ASSERT_TRUE(length > 0 && length < MAX_PATH)
      << "UPLOAD_SERVICE_DIR is not set: run the upload tests through ctest, whose fixture "
         "starts the collection service";
  const std::wstring service_dir = WinePath(service);
  std::optional<std::string> port = ReadWholeFile(service_dir + L"\\port");
  ASSERT_TRUE(port) << "no port file in " << Narrow(service_dir) << ": the service is not running";
  port_ = std::atoi(port->c_str());
  // atoi gives 0 for text that is not a number, which this turns into a failure.
  ASSERT_GT(port_, 0);
  store_dir_ = service_dir + L"\\store";
  // The process id and tick count keep a repeated test from reading the records of an earlier run
  // in the same store.
  bucket_ = TestName() + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(GetTickCount());
  dump_dir_ = scratch_.Child(L"dumps");
  ASSERT_TRUE(CreateDirectoryW(dump_dir_.c_str(), nullptr));
}

// The answer is inserted as it is, without URL escaping. The port is a parameter so that a test
// can also name one other than the service's.
std::wstring UploadTest::UrlOn(int port, const std::wstring& answer) const {
  return L"http://127.0.0.1:" + std::to_wstring(port) + L"/api/minidump?bucket=" + bucket_ +
         L"&answer=" + answer;
}

std::vector<ServiceRequest> UploadTest::Requests() const {
  std::vector<ServiceRequest> requests;
  for (const std::wstring& name : ListFiles(store_dir_ + L"\\" + bucket_)) {
    const std::wstring extension = L".txt";
    // The size test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the extension. It also drops a file named just ".txt", on which stoi would
    // throw.
    if (name.size() <= extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
      continue;
    }
    std::optional<std::string> text = ReadWholeFile(store_dir_ + L"\\" + bucket_ + L"\\" + name);
    // stoi stops at the dot, so "0003.txt" is request 3.
    if (text) requests.push_back(ParseRequest(*text, std::stoi(name)));
  }
  return requests;
}

std::vector<ServiceRequest> UploadTest::Deliveries() const {
  std::vector<ServiceRequest> delivered;
  for (const ServiceRequest& request : Requests()) {
    // When a dump is answered 500, 500 and then 200, Requests holds three entries and this list
    // one.
    if (request.Accepted()) delivered.push_back(request);
  }
  return delivered;
}

std::wstring UploadTest::SavedDumpPath(const ServiceRequest& request) const {
  const std::string saved = request.Value("file.saved");
  return store_dir_ + L"\\" + bucket_ + L"\\" + Wide(saved);
}

std::optional<std::string> UploadTest::SavedDump(const ServiceRequest& request) const {
  // Without this check the path would be the bucket folder itself.
  if (request.Value("file.saved").empty()) return std::nullopt;
  return ReadWholeFile(SavedDumpPath(request));
}

CrashHostRun UploadTest::CrashWithReporter(const std::wstring& para, const std::wstring& dump_dir) {
  CrashHostLaunch launch;
  // The folder goes to the host as --dmpdir and into the launch record as well; the two have to
  // agree.
  launch.arguments = {L"--pid",  kHostPidText, L"--vid",    kHostVid, L"--cmd",   BinDir() + L"\\" + kCrashReporter,
                      L"--para", para,         L"--dmpdir", dump_dir, L"--crash", L"av-main"};
  launch.dump_dir = dump_dir;
  return RunCrashHost(scratch_, launch);
}

// Builds PARA from the words, lets the module's own function compose the command line, and runs
// that line unchanged.
DWORD UploadTest::RunReporterFor(const std::wstring& dump, const std::vector<std::wstring>& para,
                                 DWORD timeout_ms) const {
  std::wstring para_text;
  for (const std::wstring& word : para) {
    if (!para_text.empty()) para_text += L" ";
    // Each word is quoted on its own, so one with a space, such as a settings= path, still reaches
    // the reporter as a single argument.
    para_text += QuoteArgument(word);
  }
  wchar_t line[kCommandLineUnits];
  const std::wstring reporter = BinDir() + L"\\" + kCrashReporter;
  EXPECT_TRUE(ComposeReporterCommandLine(kHostPidText, kHostVid, reporter.c_str(),
                                         para_text.c_str(), dump.c_str(), line));
  const ProcessOutcome outcome = RunProcess(line, {}, timeout_ms);
  EXPECT_TRUE(outcome.finished) << "still running after " << timeout_ms << " ms";
  return outcome.exit_code;
}

// Unlike RunReporterFor, this adds no pid, version or dump, so a test can start the reporter with
// incomplete arguments or none.
DWORD UploadTest::RunReporter(const std::vector<std::wstring>& arguments) const {
  std::vector<std::wstring> line = {BinDir() + L"\\" + kCrashReporter};
  line.insert(line.end(), arguments.begin(), arguments.end());
  const ProcessOutcome outcome = RunProcess(JoinCommandLine(line), {}, kReporterRunTimeoutMs);
  EXPECT_TRUE(outcome.finished);
  return outcome.exit_code;
}

std::vector<std::string> UploadTest::LogLines(const std::wstring& dir) const {
  std::vector<std::string> lines;
  std::optional<std::string> text =
      ReadWholeFile((dir.empty() ? dump_dir_ : dir) + L"\\" + kReporterLog);
  // No log yet means no lines, so LogCount is 0 before the first run.
  if (!text) return lines;
  std::istringstream stream(*text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

size_t UploadTest::LogCount(const std::string& text, const std::wstring& dir) const {
  const std::vector<std::string> lines = LogLines(dir);
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    // Counts lines, not occurrences: a line holding the text twice adds one.
    return line.find(text) != std::string::npos;
  }));
}

std::string UploadTest::ServiceGet(const std::wstring& path) const {
  using reporter::InternetHandle;
  std::string body;
  InternetHandle session(WinHttpOpen(L"upload_e2e_tests", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  const int timeout = static_cast<int>(kControlTimeoutMs);
  // Set on the session before the request is opened, since request handles take their timeouts
  // from it.
  if (session) WinHttpSetTimeouts(session.Get(), timeout, timeout, timeout, timeout);
  InternetHandle connection(
      session ? WinHttpConnect(session.Get(), L"127.0.0.1", static_cast<INTERNET_PORT>(port_), 0)
              : nullptr);
  InternetHandle request(connection ? WinHttpOpenRequest(connection.Get(), L"GET", path.c_str(),
                                                         nullptr, WINHTTP_NO_REFERER,
                                                         WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                    : nullptr);
  DWORD status = 0;
  DWORD status_size = sizeof(status);
  // The chain stops at the first step that fails; status then stays 0 and appears as such in the
  // failure message.
  const bool answered =
      request &&
      WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                         0, 0, 0) &&
      WinHttpReceiveResponse(request.Get(), nullptr) &&
      WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                          WINHTTP_NO_HEADER_INDEX);
  if (answered) {
    char buffer[512];
    DWORD read = 0;
    // A successful read of 0 bytes marks the end of the body.
    while (WinHttpReadData(request.Get(), buffer, sizeof(buffer), &read) && read > 0) {
      body.append(buffer, read);
    }
  }
  EXPECT_TRUE(answered && status == 200) << "GET " << Narrow(path) << ": status " << status
                                         << ", error " << GetLastError();
  return body;
}

std::vector<std::wstring> UploadTest::Dumps() const {
  std::vector<std::wstring> dumps;
  for (const std::wstring& name : ListFiles(dump_dir_)) {
    // Only the end of the name counts, so a dump waiting as "x.dmp.pending" is not listed.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dmp") == 0) dumps.push_back(name);
  }
  return dumps;
}

}  // namespace test
}  // namespace crash
