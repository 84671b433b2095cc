// A dump read back in one go for assertions: every stream a test looks at,
// decoded, with an unreadable file reported as a test failure.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dump_reading.h"

namespace crash {
namespace test {

struct DumpContents {
  std::optional<dump_reading::ExceptionInfo> exception;
  std::vector<uint32_t> thread_ids;
  std::vector<dump_reading::ModuleInfo> modules;
  std::vector<dump_reading::MemoryRange> memory;
  // The module's user streams as raw bytes (exact size), and decoded.
  std::optional<std::vector<uint8_t>> handler_info_bytes;
  std::optional<std::vector<uint8_t>> assertion_bytes;
  std::optional<std::vector<uint8_t>> annotation_bytes;
  std::optional<HandlerInfoStream> handler_info;
  std::optional<AssertionInfo> assertion;

  bool HasThread(uint32_t id) const {
    return std::find(thread_ids.begin(), thread_ids.end(), id) != thread_ids.end();
  }
  // The module whose file name (after the last backslash) equals `name`,
  // case ignored; null when the dump lists none.
  const dump_reading::ModuleInfo* ModuleNamed(const std::wstring& name) const;
  bool HasModule(const std::wstring& name) const { return ModuleNamed(name) != nullptr; }
  // True when some range of the memory list holds `address`.
  bool HoldsMemory(uint64_t address) const;
};

// Null, with a test failure saying why, when the file is no readable dump.
std::optional<DumpContents> ReadDump(const std::wstring& path);

// A fixed text field of the assertion record up to its terminator.
std::wstring FieldText(const wchar_t (&field)[kAssertionTextUnits]);

}  // namespace test
}  // namespace crash
