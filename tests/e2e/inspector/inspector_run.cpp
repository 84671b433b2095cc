/*
 * Starts the programs under test and turns what they leave behind into values a test can compare.
 * CrashHost runs a host and yields the path of its dump, and RunInspector runs the inspector on
 * such a path with its output sent to two files, which are read once the process has ended.
 * InspectJson joins that run to the JSON parser. Problems are recorded as test failures and an
 * empty result is returned, so callers check the result before they build on it.
 */
#include "inspector_run.h"

#include <atomic>

#include "win/win.h"

namespace crash {
namespace test {
namespace {

// Numbers the capture files, so that several runs in one scratch directory don't overwrite each
// other's output.
std::atomic<unsigned> next_capture{0};

// The inspector writes its standard streams in text mode, as Windows
// programs do: "\r\n" ends each line.
std::string WithUnixLineEnds(std::string text) {
  // Only a "\r" directly before "\n" is dropped: "a\r\n" becomes "a\n", while a lone "\r" stays
  // and shows up in comparisons.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

UniqueFile InheritableFile(const std::wstring& path) {
  // The TRUE makes the handle inheritable; without it the child could not write through the handle
  // it is given.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  return UniqueFile(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

ToolRun RunInspector(const TempDir& scratch, const std::vector<std::wstring>& arguments) {
  const unsigned id = next_capture++;
  const std::wstring output_path = scratch.Child(L"inspector_out_" + std::to_wstring(id) + L".txt");
  const std::wstring errors_path = scratch.Child(L"inspector_err_" + std::to_wstring(id) + L".txt");
  ToolRun run;
  {
    UniqueFile output = InheritableFile(output_path);
    UniqueFile errors = InheritableFile(errors_path);
    // Each early return leaves `finished` false, but also `exit_code` 0 and the output empty, so
    // the exit code alone doesn't prove a run.
    if (!output || !errors) {
      ADD_FAILURE() << "cannot create the capture files, error " << GetLastError();
      return run;
    }
    std::vector<std::wstring> line = {BinDir() + L"\\" + kInspector};
    line.insert(line.end(), arguments.begin(), arguments.end());
    std::wstring command = JoinCommandLine(line);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output.Get();
    startup.hStdError = errors.Get();
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write to the command line, hence the mutable buffer. Inheriting handles
    // must be on for the two files to reach the child.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
      ADD_FAILURE() << "cannot start the inspector, error " << GetLastError();
      return run;
    }
    UniqueHandle thread(process.hThread);
    UniqueHandle inspector(process.hProcess);
    // The child has its own copies by now. Closing these leaves the files to the child, so none of
    // this process's write handles is open when they are read below.
    output.Reset();
    errors.Reset();
    if (WaitForSingleObject(inspector.Get(), kInspectorTimeoutMs) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the inspector ran for more than " << kInspectorTimeoutMs << " ms on "
                    << Narrow(command);
      TerminateProcess(inspector.Get(), 1);
      // TerminateProcess only begins the end of the process; this wait, bounded as well, lets it
      // go before the caller moves on.
      WaitForSingleObject(inspector.Get(), kInspectorTimeoutMs);
      return run;
    }
    run.finished = true;
    GetExitCodeProcess(inspector.Get(), &run.exit_code);
  }
  run.output = WithUnixLineEnds(ReadWholeFile(output_path).value_or(std::string()));
  run.errors = WithUnixLineEnds(ReadWholeFile(errors_path).value_or(std::string()));
  return run;
}

ScopedVariable::ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
  // With no buffer the call returns the size including the terminator, and with one the length
  // without it: "abc" gives 4, then 3. Zero means the variable doesn't exist.
  DWORD units = GetEnvironmentVariableW(name, nullptr, 0);
  if (units != 0) {
    std::wstring before(units, L'\0');
    before.resize(GetEnvironmentVariableW(name, &before[0], units));
    before_ = before;
  }
  SetEnvironmentVariableW(name, value.c_str());
}

ScopedVariable::~ScopedVariable() {
  // A null value deletes the variable, which restores one that was not set before.
  SetEnvironmentVariableW(name_.c_str(), before_ ? before_->c_str() : nullptr);
}

void InspectorTest::SetUp() {
  ASSERT_FALSE(scratch_.path().empty());
  dump_dir_ = scratch_.Child(L"dumps");
}

std::wstring InspectorTest::CrashHost(const wchar_t* host, const wchar_t* kind, DWORD expected_code,
                                      std::vector<std::wstring> extra) {
  CrashHostLaunch launch;
  launch.exe = host;
  launch.arguments = {L"--dmpdir", dump_dir_, L"--crash", kind};
  launch.arguments.insert(launch.arguments.end(), extra.begin(), extra.end());
  launch.dump_dir = dump_dir_;
  // Kept in the fixture so that a test can ask for the numbers the host reported; the next call
  // replaces it.
  last_run_ = RunCrashHost(scratch_, launch);
  EXPECT_TRUE(last_run_.process.finished) << Narrow(host);
  EXPECT_EQ(expected_code, last_run_.process.exit_code) << Narrow(host) << " " << Narrow(kind);
  std::vector<std::wstring> dumps;
  for (const std::wstring& name : last_run_.dump_files) {
    // The size test keeps the subtraction from wrapping and leaves out a file named just ".dmp".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dmp") == 0) dumps.push_back(name);
  }
  EXPECT_EQ(1u, dumps.size()) << Narrow(host) << " " << Narrow(kind);
  // The expectations above don't stop the function, so the same conditions are tested again before
  // dumps[0] is used.
  if (!last_run_.process.finished || last_run_.process.exit_code != expected_code ||
      dumps.size() != 1) {
    return std::wstring();
  }
  return dump_dir_ + L"\\" + dumps[0];
}

JsonNode InspectorTest::InspectJson(std::vector<std::wstring> arguments) {
  arguments.insert(arguments.begin(), L"--json");
  ToolRun run = RunInspector(scratch_, arguments);
  EXPECT_EQ(0u, run.exit_code) << run.errors;
  std::optional<JsonNode> json = ParseJson(run.output);
  EXPECT_TRUE(json) << "not JSON:\n" << run.output;
  return json.value_or(JsonNode());
}

std::vector<size_t> FramesNamed(const JsonNode& thread, const std::string& function) {
  std::vector<size_t> found;
  const std::vector<JsonNode>& frames = thread["frames"].items;
  for (size_t i = 0; i < frames.size(); ++i) {
    // A frame without a function reads as empty text and so matches no real name.
    if (frames[i]["function"].text == function) found.push_back(i);
  }
  return found;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace test
}  // namespace crash
