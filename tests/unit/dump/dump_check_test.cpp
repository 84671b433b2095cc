// The whole-dump check: a dump of this very process written by the
// system's writer is whole, every cut of it is not, and each kind of claim
// a dump makes about its own file is checked.
#include <gtest/gtest.h>
#include <windows.h>
#include <dbghelp.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dump/dump_check.h"
#include "dump/dump_writer.h"
#include "test_files.h"
#include "win/win.h"

namespace crash {
namespace {

using Bytes = std::vector<uint8_t>;

DumpFault Check(const Bytes& bytes) { return CheckDumpBytes(bytes.data(), bytes.size()); }

// Writes over what is there or grows the bytes with zeros up to the end of the value. The copy
// uses the machine's own order, which on Windows is the low byte first that a dump needs.
void Put32(Bytes& bytes, size_t at, uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4);
  std::memcpy(bytes.data() + at, &value, 4);
}

// A dump made by hand: a header, a directory at 32 and each stream's bytes
// after it, laid out as the format says.
struct Stream {
  uint32_t type;
  Bytes bytes;
};
// With one stream of 12 bytes the directory entry lies at 32 to 43 and the stream at 44 to 55. An
// entry holds type, size and offset, 4 bytes each.
Bytes MakeDump(const std::vector<Stream>& streams) {
  Bytes dump;
  Put32(dump, 0, 0x504D444D);  // "MDMP"
  Put32(dump, 4, 0xA793);
  Put32(dump, 8, static_cast<uint32_t>(streams.size()));
  Put32(dump, 12, 32);
  // The directory gets its room before any stream is added. Each stream's offset is then simply
  // the size of the dump at that moment.
  dump.resize(32 + 12 * streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    const uint32_t rva = static_cast<uint32_t>(dump.size());
    Put32(dump, 32 + 12 * i, streams[i].type);
    Put32(dump, 32 + 12 * i + 4, static_cast<uint32_t>(streams[i].bytes.size()));
    Put32(dump, 32 + 12 * i + 8, rva);
    dump.insert(dump.end(), streams[i].bytes.begin(), streams[i].bytes.end());
  }
  return dump;
}

// A list stream: a count, then entries of `entry_bytes` with one location
// (size, offset) at `location_at` in each.
Bytes ListOf(uint32_t count, size_t entry_bytes, size_t location_at, uint32_t size,
             uint32_t rva) {
  Bytes list(4 + count * entry_bytes, 0);
  Put32(list, 0, count);
  for (uint32_t i = 0; i < count; ++i) {
    // Each entry gets the same location and is zero otherwise, so a fault can come only from that
    // location. In a thread's 48 bytes, for example, the stack's location is at 32 and the
    // context's at 40.
    Put32(list, 4 + i * entry_bytes + location_at, size);
    Put32(list, 4 + i * entry_bytes + location_at + 4, rva);
  }
  return list;
}

TEST(DumpCheck, EachClaimOfAMadeDumpIsCheckedAgainstTheFile) {
  // Offset 0 of the file holds the header: always inside.
  const uint32_t inside = 0;
  // One mebibyte, far beyond the end of these dumps of at most a few hundred bytes.
  const uint32_t outside = 0x100000;
  Bytes exception(168, 0);
  Bytes exception_outside = exception;
  // The thread context's size is at 160 and its offset at 164, the last 8 of the stream's 168
  // bytes.
  Put32(exception_outside, 160, 716);
  Put32(exception_outside, 164, outside);
  Bytes module_name_outside = ListOf(1, 108, 76, 0, 0);
  // The offset of the name is 20 bytes into the module's entry, after the 4 bytes of the count.
  // The module's record keeps size 0, so only the name points outside.
  Put32(module_name_outside, 4 + 20, outside);
  struct Case {
    const char* what;
    Bytes dump;
    DumpFault fault;
  } cases[] = {
      {"no streams", MakeDump({}), DumpFault::kNone},
      {"a user stream", MakeDump({{0x47670001, Bytes(12, 7)}}), DumpFault::kNone},
      {"memory inside", MakeDump({{MemoryListStream, ListOf(2, 16, 8, 16, inside)}}),
       DumpFault::kNone},
      {"memory outside", MakeDump({{MemoryListStream, ListOf(2, 16, 8, 16, outside)}}),
       DumpFault::kContentOutside},
      {"a stack outside", MakeDump({{ThreadListStream, ListOf(1, 48, 32, 64, outside)}}),
       DumpFault::kContentOutside},
      {"a context outside", MakeDump({{ThreadListStream, ListOf(1, 48, 40, 716, outside)}}),
       DumpFault::kContentOutside},
      {"a module's name outside", MakeDump({{ModuleListStream, module_name_outside}}),
       DumpFault::kContentOutside},
      {"a module's record outside", MakeDump({{ModuleListStream, ListOf(1, 108, 76, 8, outside)}}),
       DumpFault::kContentOutside},
      {"more threads than the stream holds",
       MakeDump({{ThreadListStream, Bytes{5, 0, 0, 0}}}), DumpFault::kContentOutside},
      {"an exception whose context is outside", MakeDump({{ExceptionStream, exception_outside}}),
       DumpFault::kContentOutside},
      {"an exception stream too short", MakeDump({{ExceptionStream, Bytes(100, 0)}}),
       DumpFault::kContentOutside},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fault, Check(c.dump)) << c.what;

  Bytes stream_outside = MakeDump({{0x47670001, Bytes(12, 7)}});
  // Bytes 8 to 11 of a directory entry hold the stream's offset. The stream's size and contents
  // stay good.
  Put32(stream_outside, 32 + 8, outside);
  EXPECT_EQ(DumpFault::kStreamOutside, Check(stream_outside));
  Bytes unused_outside = stream_outside;
  Put32(unused_outside, 32, UnusedStream);
  EXPECT_EQ(DumpFault::kNone, Check(unused_outside)) << "an unused entry points nowhere";
  Bytes many_streams = MakeDump({});
  // In 32 bits, 12 times this count wraps to 0xFFFFFFF4, and adding the directory's offset of 32
  // gives 20, which would seem to lie inside the file. The check has to compute in a wider type or
  // divide instead.
  Put32(many_streams, 8, 0xFFFFFFFF);
  EXPECT_EQ(DumpFault::kDirectoryOutside, Check(many_streams));
  Bytes directory_outside = MakeDump({});
  Put32(directory_outside, 8, 1);
  // One entry of 12 bytes from here would end at 4 if the sum wrapped in 32 bits.
  Put32(directory_outside, 12, 0xFFFFFFF8);
  EXPECT_EQ(DumpFault::kDirectoryOutside, Check(directory_outside));
  Bytes not_a_dump = MakeDump({});
  not_a_dump[0] = 'X';
  EXPECT_EQ(DumpFault::kNotADump, Check(not_a_dump));
  // One byte less than the header. The size must be checked before any field is read, and also
  // before the pointer is used, as the null case shows.
  EXPECT_EQ(DumpFault::kTooShort, Check(Bytes(31, 0)));
  EXPECT_EQ(DumpFault::kTooShort, CheckDumpBytes(nullptr, 0));
}

// This process's dump, written by the system's writer.
class RealDump : public ::testing::Test {
 protected:
  void SetUp() override {
    // The member keeps the library loaded for as long as the test may call into it.
    library_.Reset(LoadLibraryW(L"dbghelp.dll"));
    auto write = library_.Bind<MiniDumpWriteDumpFn>("MiniDumpWriteDump");
    ASSERT_NE(nullptr, write);
    path_ = dir_.Child(L"real.dmp");
    MemoryRegionList extra;
    extra.Append({0, 0});
    const InProcessDumpSetup setup = {write, MiniDumpNormal, path_.c_str(), &extra,
                                      BindSymbolOptionCalls(library_.Get())};
    // From another thread: the writer suspends every thread but its caller.
    bool written = false;
    std::thread writer([&] {
      // The thread id is taken inside the lambda, so it is that of the writing thread and not of
      // the test.
      written = WriteDumpInProcess(setup, GetCurrentThreadId(), nullptr, nullptr,
                                   GetCurrentProcess());
    });
    // The result is written by the other thread, so it may be read only after the join.
    writer.join();
    ASSERT_TRUE(written);
    // A file that cannot be read gives empty text and then fails the size check below.
    const std::string text = test::ReadWholeFile(path_).value_or("");
    bytes_.assign(text.begin(), text.end());
    // The tests read the header's fields and cut inside the directory without checking again, so
    // more than the 32 bytes of the header must be there.
    ASSERT_GT(bytes_.size(), 32u);
  }

  // Members are destroyed in reverse order, so the directory goes last, after the library has been
  // released.
  test::TempDir dir_;
  UniqueLibrary library_;
  std::wstring path_;
  Bytes bytes_;
};

TEST_F(RealDump, IsWholeAndEveryCutOfItIsNot) {
  EXPECT_EQ(DumpFault::kNone, Check(bytes_));
  UniqueHandle file(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  EXPECT_EQ(DumpFault::kNone, CheckDumpFile(file.Get()));

  // Cut inside the header, the directory, and at the last byte of every
  // stream; and one byte short of the whole.
  std::vector<size_t> cuts = {0, 4, 31, 32 + 6, bytes_.size() - 1};
  uint32_t count = 0;
  uint32_t directory = 0;
  // The offsets read here are used as they are, which is fair only because the whole dump has just
  // passed the check.
  std::memcpy(&count, &bytes_[8], 4);
  std::memcpy(&directory, &bytes_[12], 4);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    uint32_t rva = 0;
    std::memcpy(&size, &bytes_[directory + 12 * i + 4], 4);
    std::memcpy(&rva, &bytes_[directory + 12 * i + 8], 4);
    // The cut is the number of bytes kept, so this one loses exactly the stream's last byte: a
    // stream of 20 bytes at 100 is cut at 119. An empty stream has no last byte to lose.
    if (size > 0) cuts.push_back(rva + size - 1);
  }
  for (size_t cut : cuts) {
    // The check gets the full buffer with a smaller size, so a cut beyond the end would make the
    // test itself read past it.
    ASSERT_LT(cut, bytes_.size());
    EXPECT_NE(DumpFault::kNone, CheckDumpBytes(bytes_.data(), cut)) << "cut at " << cut;
  }
}

// Half a dump still has a good header, so the fault must come from comparing its claims with the
// file's real size. The empty file is a case of its own, since Windows refuses to map a file of no
// bytes, and it too must give a fault.
TEST_F(RealDump, TheFileCheckSeesTheFileAsItIsOnDisk) {
  const std::wstring cut_path = dir_.Child(L"cut.dmp");
  const std::wstring empty_path = dir_.Child(L"empty.dmp");
  test::WriteWholeFile(cut_path,
                            std::string(bytes_.begin(), bytes_.begin() + bytes_.size() / 2));
  test::WriteWholeFile(empty_path, "");
  for (const std::wstring& path : {cut_path, empty_path}) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    EXPECT_NE(DumpFault::kNone, CheckDumpFile(file.Get()));
  }
}

}  // namespace
}  // namespace crash
