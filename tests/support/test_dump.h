// A dump read back in one go for assertions: every stream a test looks at,
// decoded, with an unreadable file reported as a test failure.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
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

// Who wrote a host's dump: the module inside the host, or the crash server.
enum class WrittenBy { kModule, kServer };

// The module's own stream as each road writes it. In the host a handler
// thread other than the requester (the crashing thread) writes the dump,
// and both are threads of it; the server's writer is no thread of the
// host, so only the requester is named.
void ExpectHandlerInfo(const DumpContents& dump, uint32_t crash_thread, WrittenBy writer);

// What the dump of a crash holds on either road: the exception with its
// code on the crashing thread, its address where the context stopped (and,
// in-process, the code around it in the dump's memory), the module's
// stream, no runtime-error record, and the host's image.
void ExpectCrashDump(const DumpContents& dump, WrittenBy writer, DWORD code, uint32_t crash_thread,
                     const std::wstring& host_exe);

// A runtime error's record of `type` as the runtimes report it (without
// details: an invalid parameter's texts are "(null)", a pure call has
// none, the line is 0), and the exception that carries it: no address,
// and the record's address, that of its file field and the line.
void ExpectRuntimeErrorRecord(const DumpContents& dump, uint32_t type);

}  // namespace test
}  // namespace crash
