// Reads a minidump file back: the exception, the threads, the modules, the
// memory list and user streams by type, the module's two user streams
// decoded, and the process's memory as the dump holds it. The file is mapped
// read-only and every location the dump names is checked against the file's
// size before it is read.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dump/dump_format.h"
#include "records/assertion_info.h"
#include "win/text.h"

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
  // That whole context: the faulting thread's registers at the fault.
  std::optional<CONTEXT> context;
};

struct ModuleInfo {
  uint64_t base = 0;
  uint32_t size = 0;
  std::wstring name;
  // What identifies the image file: its header's link time stamp and
  // checksum as the dump recorded them.
  uint32_t time_date_stamp = 0;
  uint32_t checksum = 0;
  // The file version of its version resource (most significant part first),
  // when the image has one.
  std::optional<uint64_t> file_version;
};

struct MemoryRange {
  uint64_t start = 0;
  uint32_t size = 0;
};

struct ThreadInfo {
  uint32_t id = 0;
  MemoryRange stack;
  // The registers the writer recorded for the thread; absent when the dump
  // holds no complete x86 context for it.
  std::optional<CONTEXT> context;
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
  std::vector<ThreadInfo> Threads() const;
  std::vector<ModuleInfo> Modules() const;
  std::vector<MemoryRange> MemoryRanges() const;
  // Copies `size` bytes of the dumped process's memory at `address`; false
  // when any of them is not in the dump (its memory lists and thread stacks).
  bool ReadMemory(uint64_t address, void* out, uint32_t size) const;
  // What is wrong with the file itself, one sentence each: streams the
  // directory names that lie past its end (a truncated file), records that
  // do not fit their stream. Empty for a sound dump.
  std::vector<std::string> Damage() const;
  // The bytes of the first stream of `type`, exactly as stored; null when the
  // dump has none.
  std::optional<std::vector<uint8_t>> Stream(uint32_t type) const;

  // The module's user streams; null when absent or of the wrong size.
  std::optional<HandlerInfoStream> HandlerInfo() const;
  std::optional<AssertionInfo> Assertion() const;

 private:
  // A piece of the dumped process's memory and where its bytes lie in the
  // file.
  struct MemoryBlock {
    uint64_t start;
    uint64_t size;
    uint64_t rva;
  };

  explicit MinidumpFile(MappedView view);
  // The stream's bytes inside the view, or false when it is absent or lies
  // outside the file.
  bool Locate(uint32_t type, const uint8_t** bytes, uint32_t* size) const;
  // Bytes at a location the dump names, or null when they lie outside it.
  const uint8_t* At(uint64_t rva, uint64_t size) const;
  // The entries of a list stream that starts with its 32-bit count: none
  // when the dump has no such stream, null when the count does not fit.
  template <typename Entry>
  std::optional<std::vector<Entry>> Entries(uint32_t type) const;
  // A complete x86 context at a location the dump names.
  std::optional<CONTEXT> ContextAt(const MINIDUMP_LOCATION_DESCRIPTOR& location) const;
  void IndexMemory();

  MappedView view_;
  // Every block of memory the dump holds, by start address.
  std::vector<MemoryBlock> memory_;
};

// "8.0.0.0" of a file version as ModuleInfo holds it.
std::string VersionText(uint64_t file_version);

// "EXCEPTION_ACCESS_VIOLATION" and the like, or null for codes without one.
const char* ExceptionCodeName(uint32_t code);
// "invalid parameter", "pure virtual call" for AssertionInfo::type.
const char* AssertionTypeName(uint32_t type);

// printf into a string: a line of an account, cut at 1023 bytes.
std::string Format(const char* format, ...);

// Text of a fixed UTF-16 field up to its terminator (or its end), as UTF-8.
std::string FieldText(const wchar_t* units, size_t count);

// A readable account: the exception and its address, the crashing thread,
// how many threads and modules, and the module's own streams decoded. One
// item per line, each line ending in "\n".
std::string FormatSummary(const MinidumpFile& dump);

// Its pieces, which the inspector's fuller account shares: the
// "exception: ..." line, the "handler info: ..." line and the
// "assertion: ..." lines ("none" when the stream is absent).
std::string FormatExceptionLine(const ExceptionInfo& exception);
std::string FormatHandlerInfo(const std::optional<HandlerInfoStream>& handler);
std::string FormatAssertion(const std::optional<AssertionInfo>& assertion);

}  // namespace dump_reading
}  // namespace crash
