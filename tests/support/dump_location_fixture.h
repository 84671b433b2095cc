// A table of the test's own, registered from this very process with the
// real server, and a dump requested with it: what the server wrote, and
// where, compared with the directory the table's DMPDIR names.
#pragma once

#include <cctype>
#include <string>

#include "pipe_fixtures.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {

struct TableCase {
  const char* name;
  const wchar_t* pid;
  const wchar_t* vid;
  // Below the scratch directory when `absolute`, else as the table holds it.
  const wchar_t* dmpdir;
  bool absolute;
};

inline void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }

inline std::string TableCaseName(const ::testing::TestParamInfo<TableCase>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

class DumpLocation : public HostsAndServer, public ::testing::WithParamInterface<TableCase> {
 protected:
  void SetUp() override {
    HostsAndServer::SetUp();
    // The server resolves a relative path against its own working
    // directory: one inside the scratch directory, where the test looks.
    const std::wstring server_cwd = scratch_.Child(L"server cwd");
    ASSERT_TRUE(CreateDirectoryW(server_cwd.c_str(), nullptr));
    wchar_t own_cwd[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, own_cwd), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(server_cwd.c_str()));
    const bool started = server_.Start();
    SetCurrentDirectoryW(own_cwd);
    ASSERT_TRUE(started);
  }

  // Registers a table of the case's values and asks for a dump of this
  // process; what appeared outside the directory DMPDIR names. With
  // `dmpdir_at_crash`, the table's DMPDIR is changed to it between the
  // registration and the dump, as a crash that wrote over the table would.
  std::vector<std::wstring> DumpAndListWrittenOutside(const TableCase& c,
                                                      const wchar_t* dmpdir_at_crash = nullptr) {
    const std::wstring dmpdir = c.absolute ? scratch_.Child(c.dmpdir) : std::wstring(c.dmpdir);
    ClientInfoEntry entries[kClientInfoCount] = {};
    const wchar_t* values[kClientInfoCount] = {c.pid, L"e2e", L"", L"", dmpdir.c_str()};
    const wchar_t* names[kClientInfoCount] = {kPidName, kVidName, kCmdName, kParaName,
                                              kDmpDirName};
    values[kVidIndex] = c.vid;
    for (int i = 0; i < kClientInfoCount; ++i) {
      EXPECT_TRUE(CopyText(entries[i].name, kNameUnits, names[i]));
      EXPECT_TRUE(CopyText(entries[i].value, kValueUnits, values[i]));
    }
    ClientInfoTable table = {entries, kClientInfoCount};
    const std::set<std::wstring> before = Tree(scratch_.path());

    CrashServerClient client(&table, MiniDumpNormal);
    UniqueHandle pipe(client.OpenServerPipe());
    const bool registered = pipe && client.RegisterWithServer(pipe.Get());
    pipe.Reset();
    if (dmpdir_at_crash != nullptr) {
      EXPECT_TRUE(CopyText(entries[kDmpDirIndex].value, kValueUnits, dmpdir_at_crash));
    }
    bool dumped = false;
    if (registered) {
      TestException exception(EXCEPTION_ACCESS_VIOLATION);
      dumped = client.RequestServerDump(&exception.pointers, nullptr);
    }
    std::printf("%s: %s, %s\n", c.name, registered ? "registered" : "refused",
                dumped ? "dumped" : "no dump");
    // A relative DMPDIR names no directory of its own: nothing counts as in it.
    return WrittenOutside(before, scratch_.path(), c.absolute ? dmpdir : L"");
  }

  void ExpectNothingWrittenOutside(const TableCase& c, const wchar_t* dmpdir_at_crash = nullptr) {
    for (const std::wstring& path : DumpAndListWrittenOutside(c, dmpdir_at_crash)) {
      ADD_FAILURE() << "written outside: " << Narrow(path);
    }
    EXPECT_EQ(STILL_ACTIVE, server_.WaitForExit(0)) << "the server is gone";
  }
};

}  // namespace test
}  // namespace crash
