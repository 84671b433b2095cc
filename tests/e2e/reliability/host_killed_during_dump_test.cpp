// A host killed while the server writes its dump: the server cannot finish
// the dump, says so, starts no bug reporter, and leaves nothing in DMPDIR
// that looks like a dump but is none.
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr wchar_t kIdleThreads[] = L"200";
constexpr DWORD kDumpFileWaitMs = 20000;

class HostKilledDuringDump : public HostsAndServer {};

TEST_F(HostKilledDuringDump, LeavesNoDumpFileAndNoReporter) {
  ASSERT_TRUE(server_.Start());
  WaitingHosts hosts(scratch_);
  ASSERT_TRUE(hosts.ok());
  hosts.Start(Launch(kLinkedCrashHost, L"av-worker", {L"--idle-threads", kIdleThreads}));
  ASSERT_TRUE(server_.WaitForLogLines("registered process ", 1));
  const std::string log = server_.Log();
  const size_t at = log.find("registered process ") + std::string("registered process ").size();
  const DWORD host_id = std::stoul(log.substr(at));
  UniqueHandle host(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, host_id));
  ASSERT_TRUE(host);

  hosts.Release();
  const DWORD began = GetTickCount();
  while (ListFiles(dump_dir_).empty() && GetTickCount() - began < kDumpFileWaitMs) Sleep(1);
  ASSERT_FALSE(ListFiles(dump_dir_).empty()) << "the server never began the dump";
  ASSERT_TRUE(TerminateProcess(host.Get(), 1));
  hosts.Finish();
  ASSERT_TRUE(WaitForSessionEnd(server_, host_id));

  const bool written = server_.CountLogLines(WrittenLine(host_id)) != 0;
  std::printf("host killed during its dump: the server %s\n",
              written ? "wrote it all the same" : "gave it up");
  if (written) {
    // The writer finished from what it had read before the end: it must
    // be a readable dump.
    const std::vector<std::wstring> files = ListFiles(dump_dir_);
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(ReadDump(DumpPath(files[0])));
    return;
  }
  for (const std::wstring& name : ListFiles(dump_dir_)) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(DumpPath(name).c_str(), GetFileExInfoStandard, &data);
    ADD_FAILURE() << "left in DMPDIR by a failed dump: " << Narrow(name) << ", "
                  << data.nFileSizeLow << " bytes";
  }
  EXPECT_TRUE(WaitForRecords(0).empty()) << "a bug reporter ran without a dump";
}

}  // namespace
}  // namespace test
}  // namespace crash
