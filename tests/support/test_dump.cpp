#include "test_dump.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "dump/annotation_stream.h"
#include "test_files.h"

namespace crash {
namespace test {

const dump_reading::ModuleInfo* DumpContents::ModuleNamed(const std::wstring& name) const {
  for (const dump_reading::ModuleInfo& module : modules) {
    const std::wstring file = FileNameOf(module.name);
    if (CompareStringOrdinal(file.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
      return &module;
    }
  }
  return nullptr;
}

bool DumpContents::HoldsMemory(uint64_t address) const {
  for (const dump_reading::MemoryRange& range : memory) {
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
  contents.handler_info_bytes = dump->Stream(kHandlerInfoStreamType);
  contents.assertion_bytes = dump->Stream(kAssertionInfoStreamType);
  contents.annotation_bytes = dump->Stream(kAnnotationStreamType);
  contents.handler_info = dump->HandlerInfo();
  contents.assertion = dump->Assertion();
  return contents;
}

std::wstring FieldText(const wchar_t (&field)[kAssertionTextUnits]) {
  size_t length = 0;
  while (length < kAssertionTextUnits && field[length] != L'\0') ++length;
  return std::wstring(field, length);
}

}  // namespace test
}  // namespace crash
