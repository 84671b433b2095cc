// Running the inspector as a developer does, with its standard output and
// error captured, and the dumps of the inspector's tests.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "crash_host_run.h"
#include "json_reader.h"
#include "symbol_host_protocol.h"
#include "test_files.h"

namespace crash {
namespace test {

constexpr wchar_t kInspector[] = L"dump_inspector.exe";
constexpr wchar_t kDwarf4Host[] = L"symbol_host_dwarf4.exe";
constexpr wchar_t kDwarf5Host[] = L"symbol_host_dwarf5.exe";
constexpr wchar_t kStrippedHost[] = L"symbol_host_stripped.exe";
// Far more than a dump's reading takes here (well under a second), so
// that only a hang or an endless walk reaches it.
constexpr DWORD kInspectorTimeoutMs = 30000;

struct ToolRun {
  bool finished = false;
  DWORD exit_code = 0;
  // Lines end in "\n" here, whatever the inspector's text mode wrote.
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs the inspector with `arguments`; its two output streams go to files
// in `scratch`. Not finishing within the bound is a test failure (the
// process is then killed).
ToolRun RunInspector(const TempDir& scratch, const std::vector<std::wstring>& arguments);

// Sets an environment variable of this process (and so of the programs it
// starts) for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> before_;
};

// A scratch directory, a dump directory in it, and the hosts crashed into it.
class InspectorTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Crashes `host` (a program in BinDir()) the way `kind` says and returns
  // the path of its one dump; empty (with a test failure) when the host did
  // not end with `expected_code` and one dump.
  std::wstring CrashHost(const wchar_t* host, const wchar_t* kind, DWORD expected_code,
                         std::vector<std::wstring> extra = {});

  // The inspector's JSON for `arguments` (--json is added); a test failure
  // and a null node when it does not exit 0 or does not parse.
  JsonNode InspectJson(std::vector<std::wstring> arguments);

  TempDir scratch_;
  std::wstring dump_dir_;
  CrashHostRun last_run_;
};

// The frames of a thread of the inspector's JSON whose function is
// `function`, by index.
std::vector<size_t> FramesNamed(const JsonNode& thread, const std::string& function);

bool EndsWith(const std::string& text, const std::string& end);

}  // namespace test
}  // namespace crash
