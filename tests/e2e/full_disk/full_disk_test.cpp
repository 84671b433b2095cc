// A disk that fills up during the dump, on both roads: the system's writer
// answers success with a cut file, which must get no dump's name, start no
// reporter, and (on the server's road) be logged as what it is. The disk
// is a small tmpfs the test fixture mounted (tests/e2e/full_disk), reached
// through Wine's Z: drive beside the build's bin folder; without it the tests skip and say why.
#include "dump/dump_check.h"
#include "inprocess_fixture.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

// Left free before the crash: room for the dump's first bytes, not for
// the dump.
constexpr uint64_t kLeftFreeBytes = 4 * 1024;
constexpr DWORD kFillChunkBytes = 64 * 1024;

// The mounted small disk (build/small-disk, beside bin/); empty, with `why`
// set, without one.
std::wstring SmallDisk(std::string& why) {
  const std::wstring dir = BinDir() + L"\\..\\small-disk";
  if (!FileExists(dir + L"\\mounted.txt")) {
    why = ReadWholeFile(dir + L"\\not-mounted.txt").value_or("no small disk was mounted");
    return L"";
  }
  return dir;
}

// A folder of its own on the small disk, and a file that fills the disk up
// to kLeftFreeBytes; both go at the end.
class FullDisk {
 public:
  FullDisk(const std::wstring& disk, const wchar_t* name)
      : dir_(disk + L"\\" + name), filler_(disk + L"\\" + name + L".filler") {}
  ~FullDisk() {
    DeleteFileW(filler_.c_str());
    for (const std::wstring& file : ListFiles(dir_)) DeleteFileW((dir_ + L"\\" + file).c_str());
    RemoveDirectoryW(dir_.c_str());
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool Fill() {
    if (!CreateDirectoryW(dir_.c_str(), nullptr)) return false;
    ULARGE_INTEGER free_bytes = {};
    if (!GetDiskFreeSpaceExW(dir_.c_str(), &free_bytes, nullptr, nullptr)) return false;
    if (free_bytes.QuadPart <= kLeftFreeBytes) return true;
    UniqueHandle filler(CreateFileW(filler_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!filler) return false;
    const std::string chunk(kFillChunkBytes, 'f');
    for (uint64_t left = free_bytes.QuadPart - kLeftFreeBytes; left > 0;) {
      const DWORD size = static_cast<DWORD>(std::min<uint64_t>(left, chunk.size()));
      DWORD written = 0;
      if (!WriteFile(filler.Get(), chunk.data(), size, &written, nullptr) || written != size) {
        return false;
      }
      left -= size;
    }
    return true;
  }
  const std::wstring& dir() const { return dir_; }

 private:
  std::wstring dir_;
  std::wstring filler_;
};

bool IsWholeDumpFile(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  return file && CheckDumpFile(file.Get()) == DumpFault::kNone;
}

// Nothing under a dump's name that is not whole, and no unfinished file.
void ExpectNoCutDump(const std::wstring& dir) {
  for (const std::wstring& name : ListFiles(dir)) {
    SCOPED_TRACE(Narrow(name));
    const bool unfinished = name.size() > 4 && name.compare(name.size() - 4, 4, L".tmp") == 0;
    EXPECT_FALSE(unfinished) << "left unfinished";
    const bool dump = name.size() > 4 && name.compare(name.size() - 4, 4, L".dmp") == 0;
    if (dump) {
      EXPECT_TRUE(IsWholeDumpFile(dir + L"\\" + name)) << "a cut dump under its name";
    }
  }
}

class InProcessFullDisk : public InProcessTest {};

TEST_F(InProcessFullDisk, ACrashOnAFullDiskLeavesNoCutDumpAndStartsNoReporter) {
  std::string why;
  const std::wstring disk = SmallDisk(why);
  if (disk.empty()) GTEST_SKIP() << why;
  FullDisk full(disk, L"in-process");
  ASSERT_TRUE(full.Fill());
  CrashHostLaunch launch = Launch(kCrashHost, L"av-main");
  launch.arguments.push_back(L"--dmpdir");
  launch.arguments.push_back(full.dir());
  launch.dump_dir = full.dir();
  const CrashHostRun run = RunCrashHost(scratch_, launch);
  ASSERT_TRUE(run.process.finished);
  // The exit path there is: the crash's code, and no dump.
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  ExpectNoCutDump(full.dir());
  EXPECT_TRUE(run.dump_files.empty());
  EXPECT_FALSE(run.record) << "a reporter was started for a cut dump";
  EXPECT_EQ(0u, ReporterRuns());
}

class ServerFullDisk : public HostsAndServer {};

TEST_F(ServerFullDisk, ACrashOnAFullDiskLeavesNoCutDumpStartsNoReporterAndIsLogged) {
  std::string why;
  const std::wstring disk = SmallDisk(why);
  if (disk.empty()) GTEST_SKIP() << why;
  FullDisk full(disk, L"server");
  ASSERT_TRUE(full.Fill());
  ASSERT_TRUE(server_.Start());
  dump_dir_ = full.dir();
  const CrashHostRun run = RunCrashHost(scratch_, Launch(kLinkedCrashHost, L"av-main"));
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  EXPECT_EQ(crash_host::kModeOutOfProcess, run.Reported(crash_host::kMode));
  ASSERT_TRUE(WaitForSessionEnd(server_, run.process.process_id));
  ExpectNoCutDump(full.dir());
  EXPECT_TRUE(run.dump_files.empty());
  EXPECT_EQ(1u, server_.CountLogLines("the disk is full")) << server_.Log();
  EXPECT_EQ(0u, server_.CountLogLines(" written: "));
  EXPECT_TRUE(Records().empty()) << "a reporter was started for a cut dump";
}

}  // namespace
}  // namespace test
}  // namespace crash
