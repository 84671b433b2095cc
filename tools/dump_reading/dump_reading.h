// Reads a minidump file back: the exception, the threads, the modules, the
// memory list and user streams by type, and the module's two user streams
// decoded. The file is mapped read-only and every location the dump names
// is checked against the file's size before it is read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dump/dump_writer.h"
#include "records/assertion_info.h"

namespace crash {
namespace dump_reading {

struct ExceptionInfo {
  uint32_t thread_id = 0;
  uint32_t code = 0;
  uint32_t flags = 0;
  uint64_t address = 0;
  std::vector<uint64_t> parameters;
  // The instruction pointer of the context stored with the exception; absent
  // when the dump holds no complete x86 context.
  std::optional<uint32_t> eip;
};

struct ModuleInfo {
  uint64_t base = 0;
  uint32_t size = 0;
  std::wstring name;
};

struct MemoryRange {
  uint64_t start = 0;
  uint32_t size = 0;
};

// Owns a read-only view of a whole file.
class MappedView {
 public:
  MappedView() = default;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;
  ~MappedView() { Reset(); }

  // False (and nothing held) when the file cannot be opened or is empty.
  bool Open(const wchar_t* path);
  void Reset();
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

class MinidumpFile {
 public:
  // Null when the file cannot be read or does not look like a minidump;
  // `error` (when given) then says why.
  static std::optional<MinidumpFile> Open(const wchar_t* path, std::wstring* error = nullptr);

  std::optional<ExceptionInfo> Exception() const;
  std::vector<uint32_t> ThreadIds() const;
  std::vector<ModuleInfo> Modules() const;
  std::vector<MemoryRange> MemoryRanges() const;
  // The bytes of the first stream of `type`, exactly as stored; null when the
  // dump has none.
  std::optional<std::vector<uint8_t>> Stream(uint32_t type) const;

  // The module's user streams; null when absent or of the wrong size.
  std::optional<HandlerInfoStream> HandlerInfo() const;
  std::optional<AssertionInfo> Assertion() const;

 private:
  explicit MinidumpFile(MappedView view) : view_(std::move(view)) {}
  // The stream's bytes inside the view, or false when it is absent or lies
  // outside the file.
  bool Locate(uint32_t type, const uint8_t** bytes, uint32_t* size) const;
  // Bytes at a location the dump names, or null when they lie outside it.
  const uint8_t* At(uint64_t rva, uint64_t size) const;

  MappedView view_;
};

// "EXCEPTION_ACCESS_VIOLATION" and the like, or null for codes without one.
const char* ExceptionCodeName(uint32_t code);

// Text of a fixed UTF-16 field up to its terminator (or its end), as UTF-8.
std::string FieldText(const wchar_t* units, size_t count);
std::string Utf8(const std::wstring& text);

// A readable account: the exception and its address, the crashing thread,
// how many threads and modules, and the module's own streams decoded. One
// item per line, each line ending in "\n".
std::string FormatSummary(const MinidumpFile& dump);

}  // namespace dump_reading
}  // namespace crash
