/*
 * Reads a dump into one plain structure and checks it against what each writer leaves in it.
 * ReadDump turns a file that cannot be opened as a dump into a test failure and otherwise fills
 * the structure, which the Expect functions only read. ExpectCrashDump hands the module's stream
 * to ExpectHandlerInfo. An ASSERT guards the dereferences below it but leaves only its own
 * function, so a caller carries on after a helper has failed.
 */
#include "test_dump.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>

#include "dump/annotation_stream.h"
#include "test_files.h"

namespace crash {
namespace test {

const dump_reading::ModuleInfo* DumpContents::ModuleNamed(const std::wstring& name) const {
  for (const dump_reading::ModuleInfo& module : modules) {
    // Only the file name of the listed module is compared, so `name` must be bare: a full path
    // would not match. The first match wins, and the pointer handed out aims into `modules`, valid
    // while that vector is unchanged.
    const std::wstring file = FileNameOf(module.name);
    if (CompareStringOrdinal(file.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
      return &module;
    }
  }
  return nullptr;
}

bool DumpContents::HoldsMemory(uint64_t address) const {
  for (const dump_reading::MemoryRange& range : memory) {
    // The end is exclusive: start 0x1000 with size 0x100 holds 0x10FF but not 0x1100. Subtracting
    // after the first test cannot wrap, while start + size could.
    if (address >= range.start && address - range.start < range.size) return true;
  }
  return false;
}

std::optional<DumpContents> ReadDump(const std::wstring& path) {
  std::wstring error;
  std::optional<dump_reading::MinidumpFile> dump =
      dump_reading::MinidumpFile::Open(path.c_str(), &error);
  if (!dump) {
    ADD_FAILURE() << "cannot read the dump " << Narrow(path) << ": " << Narrow(error);
    return std::nullopt;
  }
  DumpContents contents;
  contents.exception = dump->Exception();
  contents.thread_ids = dump->ThreadIds();
  contents.modules = dump->Modules();
  contents.memory = dump->MemoryRanges();
  // Raw and decoded forms are both kept: the bytes prove the exact stream size, the decoded form
  // gives the fields.
  contents.handler_info_bytes = dump->Stream(kHandlerInfoStreamType);
  contents.assertion_bytes = dump->Stream(kAssertionInfoStreamType);
  contents.annotation_bytes = dump->Stream(kAnnotationStreamType);
  contents.handler_info = dump->HandlerInfo();
  contents.assertion = dump->Assertion();
  return contents;
}

std::wstring FieldText(const wchar_t (&field)[kAssertionTextUnits]) {
  // A field filled to its last unit has no terminator, so the length is bounded by the array as
  // well.
  size_t length = 0;
  while (length < kAssertionTextUnits && field[length] != L'\0') ++length;
  return std::wstring(field, length);
}

void ExpectHandlerInfo(const DumpContents& dump, uint32_t crash_thread, WrittenBy writer) {
  ASSERT_TRUE(dump.handler_info_bytes);
  EXPECT_EQ(sizeof(HandlerInfoStream), dump.handler_info_bytes->size());
  ASSERT_TRUE(dump.handler_info);
  EXPECT_EQ(crash_thread, dump.handler_info->requester_thread_id);
  EXPECT_TRUE(dump.HasThread(crash_thread));
  if (writer == WrittenBy::kServer) {
    EXPECT_EQ(kRequesterThreadValid, dump.handler_info->valid_flags);
    EXPECT_EQ(0u, dump.handler_info->writer_thread_id);
    return;
  }
  // Equality, not a bit test: a further flag would fail too.
  EXPECT_EQ(kWriterThreadValid | kRequesterThreadValid, dump.handler_info->valid_flags);
  EXPECT_NE(crash_thread, dump.handler_info->writer_thread_id);
  EXPECT_TRUE(dump.HasThread(dump.handler_info->writer_thread_id));
}

void ExpectCrashDump(const DumpContents& dump, WrittenBy writer, DWORD code, uint32_t crash_thread,
                     const std::wstring& host_exe) {
  ASSERT_TRUE(dump.exception);
  EXPECT_EQ(code, dump.exception->code);
  EXPECT_EQ(crash_thread, dump.exception->thread_id);
  ASSERT_TRUE(dump.exception->eip);
  EXPECT_EQ(dump.exception->address, *dump.exception->eip);
  // Only the module's own writer adds the code around the faulting
  // instruction.
  if (writer == WrittenBy::kModule) {
    EXPECT_TRUE(dump.HoldsMemory(dump.exception->address));
  }
  ExpectHandlerInfo(dump, crash_thread, writer);
  EXPECT_FALSE(dump.assertion_bytes);
  EXPECT_TRUE(dump.HasModule(host_exe));
}

void ExpectRuntimeErrorRecord(const DumpContents& dump, uint32_t type) {
  ASSERT_TRUE(dump.assertion_bytes);
  EXPECT_EQ(sizeof(AssertionInfo), dump.assertion_bytes->size());
  ASSERT_TRUE(dump.assertion);
  EXPECT_EQ(type, dump.assertion->type);
  // Only an invalid parameter carries the placeholder text; any other type expects three empty
  // fields.
  const std::wstring text = type == kAssertionInvalidParameter ? L"(null)" : L"";
  EXPECT_EQ(text, FieldText(dump.assertion->expression));
  EXPECT_EQ(text, FieldText(dump.assertion->function));
  EXPECT_EQ(text, FieldText(dump.assertion->file));
  EXPECT_EQ(0u, dump.assertion->line);
  ASSERT_TRUE(dump.exception);
  EXPECT_EQ(0u, dump.exception->address);
  ASSERT_EQ(3u, dump.exception->parameters.size());
  EXPECT_NE(0u, dump.exception->parameters[0]);
  // The parameters are addresses in the process that crashed, so they are compared as numbers and
  // not followed: a record at 0x5000 needs 0x5000 plus the offset of `file` here.
  EXPECT_EQ(dump.exception->parameters[0] + offsetof(AssertionInfo, file),
            dump.exception->parameters[1]);
  EXPECT_EQ(0u, dump.exception->parameters[2]);
}

}  // namespace test
}  // namespace crash
