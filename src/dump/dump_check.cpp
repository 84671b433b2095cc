// The whole-dump check: every location a dump's header and streams give is
// taken as a claim about the file and compared with its real size.
#include "dump/dump_check.h"

#include <dbghelp.h>

#include <cstring>

#include "win/win.h"

namespace crash {
namespace {

// The dump format's own layout, read field by field: a location inside the
// file may sit at any alignment.
constexpr size_t kHeaderBytes = 32;
constexpr size_t kDirectoryEntryBytes = 12;
constexpr size_t kLocationBytes = 8;
constexpr size_t kMemoryDescriptorBytes = 16;
constexpr size_t kThreadBytes = 48;
constexpr size_t kThreadStackOffset = 24;
constexpr size_t kThreadContextOffset = 40;
constexpr size_t kModuleBytes = 108;
constexpr size_t kModuleNameRvaOffset = 20;
constexpr size_t kModuleCvRecordOffset = 76;
constexpr size_t kModuleMiscRecordOffset = 84;
constexpr size_t kExceptionContextOffset = 160;
constexpr uint32_t kDumpSignature = 0x504D444D;  // "MDMP"
static_assert(sizeof(MINIDUMP_HEADER) == kHeaderBytes, "dump header");
static_assert(sizeof(MINIDUMP_DIRECTORY) == kDirectoryEntryBytes, "dump directory");
static_assert(sizeof(MINIDUMP_THREAD) == kThreadBytes, "dump thread");
static_assert(sizeof(MINIDUMP_MODULE) == kModuleBytes, "dump module");
static_assert(offsetof(MINIDUMP_THREAD, Stack) == kThreadStackOffset, "dump thread");
static_assert(offsetof(MINIDUMP_THREAD, ThreadContext) == kThreadContextOffset, "dump thread");
static_assert(offsetof(MINIDUMP_MODULE, ModuleNameRva) == kModuleNameRvaOffset, "dump module");
static_assert(offsetof(MINIDUMP_MODULE, CvRecord) == kModuleCvRecordOffset, "dump module");
static_assert(offsetof(MINIDUMP_MODULE, MiscRecord) == kModuleMiscRecordOffset, "dump module");
static_assert(offsetof(MINIDUMP_EXCEPTION_STREAM, ThreadContext) == kExceptionContextOffset,
              "dump exception");

class FileBytes {
 public:
  FileBytes(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}

  bool Holds(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // False, and `out` 0, when the four bytes are not all inside.
  bool ReadU32(uint64_t offset, uint32_t& out) const {
    out = 0;
    if (!Holds(offset, sizeof(out))) return false;
    std::memcpy(&out, bytes_ + offset, sizeof(out));
    return true;
  }
  // A location descriptor (size, then offset) at `offset` whose bytes lie
  // inside; an empty one counts as inside.
  bool LocationInside(uint64_t offset) const {
    uint32_t length = 0;
    uint32_t rva = 0;
    if (!ReadU32(offset, length) || !ReadU32(offset + 4, rva)) return false;
    return length == 0 || Holds(rva, length);
  }
  // A counted string (byte length, then UTF-16 units) at `rva`.
  bool StringInside(uint32_t rva) const {
    uint32_t length = 0;
    return ReadU32(rva, length) && Holds(static_cast<uint64_t>(rva) + 4, length);
  }

 private:
  const uint8_t* bytes_;
  uint64_t size_;
};

// A list stream: a 32-bit count, then `count` entries of `entry_bytes`, all
// inside the stream, each of which `inside` (given the entry's offset)
// finds pointing inside the file.
template <typename EntryInside>
bool EveryEntryInside(const FileBytes& file, uint32_t rva, uint32_t stream_bytes,
                      size_t entry_bytes, EntryInside inside) {
  uint32_t count = 0;
  if (!file.ReadU32(rva, count)) return false;
  if (4 + static_cast<uint64_t>(count) * entry_bytes > stream_bytes) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!inside(rva + 4 + static_cast<uint64_t>(i) * entry_bytes)) return false;
  }
  return true;
}

bool ThreadsInside(const FileBytes& file, uint32_t rva, uint32_t stream_bytes) {
  return EveryEntryInside(file, rva, stream_bytes, kThreadBytes, [&file](uint64_t thread) {
    return file.LocationInside(thread + kThreadStackOffset + 8) &&
           file.LocationInside(thread + kThreadContextOffset);
  });
}

bool ModulesInside(const FileBytes& file, uint32_t rva, uint32_t stream_bytes) {
  return EveryEntryInside(file, rva, stream_bytes, kModuleBytes, [&file](uint64_t module) {
    uint32_t name = 0;
    return file.ReadU32(module + kModuleNameRvaOffset, name) && file.StringInside(name) &&
           file.LocationInside(module + kModuleCvRecordOffset) &&
           file.LocationInside(module + kModuleMiscRecordOffset);
  });
}

bool MemoryInside(const FileBytes& file, uint32_t rva, uint32_t stream_bytes) {
  return EveryEntryInside(file, rva, stream_bytes, kMemoryDescriptorBytes,
                          [&file](uint64_t range) { return file.LocationInside(range + 8); });
}

bool ExceptionInside(const FileBytes& file, uint32_t rva, uint32_t stream_bytes) {
  if (stream_bytes < kExceptionContextOffset + kLocationBytes) return false;
  return file.LocationInside(static_cast<uint64_t>(rva) + kExceptionContextOffset);
}

// What a stream of a known kind points at lies inside the file.
bool ContentInside(const FileBytes& file, uint32_t type, uint32_t rva, uint32_t stream_bytes) {
  switch (type) {
    case ThreadListStream:
      return ThreadsInside(file, rva, stream_bytes);
    case ModuleListStream:
      return ModulesInside(file, rva, stream_bytes);
    case MemoryListStream:
      return MemoryInside(file, rva, stream_bytes);
    case ExceptionStream:
      return ExceptionInside(file, rva, stream_bytes);
    default:
      return true;
  }
}

// Unmaps the view when the scope ends.
class MappedView {
 public:
  explicit MappedView(const void* view) : view_(view) {}
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  ~MappedView() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
  }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(view_); }

 private:
  const void* view_;
};

}  // namespace

DumpFault CheckDumpBytes(const uint8_t* bytes, uint64_t size) {
  if (bytes == nullptr || size < kHeaderBytes) return DumpFault::kTooShort;
  const FileBytes file(bytes, size);
  uint32_t signature = 0;
  uint32_t stream_count = 0;
  uint32_t directory = 0;
  file.ReadU32(0, signature);
  file.ReadU32(8, stream_count);
  file.ReadU32(12, directory);
  if (signature != kDumpSignature) return DumpFault::kNotADump;
  if (!file.Holds(directory, static_cast<uint64_t>(stream_count) * kDirectoryEntryBytes)) {
    return DumpFault::kDirectoryOutside;
  }
  for (uint32_t i = 0; i < stream_count; ++i) {
    const uint64_t entry = directory + static_cast<uint64_t>(i) * kDirectoryEntryBytes;
    uint32_t type = 0;
    uint32_t stream_bytes = 0;
    uint32_t rva = 0;
    file.ReadU32(entry, type);
    file.ReadU32(entry + 4, stream_bytes);
    file.ReadU32(entry + 8, rva);
    if (type == UnusedStream) continue;
    if (!file.Holds(rva, stream_bytes)) return DumpFault::kStreamOutside;
    if (!ContentInside(file, type, rva, stream_bytes)) return DumpFault::kContentOutside;
  }
  return DumpFault::kNone;
}

DumpFault CheckDumpFile(HANDLE file) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size)) return DumpFault::kUnreadable;
  // A mapping of an empty file is refused; such a file is simply too short.
  if (static_cast<uint64_t>(size.QuadPart) < kHeaderBytes) return DumpFault::kTooShort;
  if (static_cast<uint64_t>(size.QuadPart) > SIZE_MAX) return DumpFault::kUnreadable;
  UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return DumpFault::kUnreadable;
  MappedView view(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
  if (view.bytes() == nullptr) return DumpFault::kUnreadable;
  return CheckDumpBytes(view.bytes(), static_cast<uint64_t>(size.QuadPart));
}

const wchar_t* DescribeDumpFault(DumpFault fault) {
  switch (fault) {
    case DumpFault::kNone:
      return L"the dump is whole";
    case DumpFault::kTooShort:
      return L"the file is shorter than a dump's header";
    case DumpFault::kNotADump:
      return L"the file has no dump header";
    case DumpFault::kDirectoryOutside:
      return L"the file is cut inside its stream directory";
    case DumpFault::kStreamOutside:
      return L"the file is cut inside a stream";
    case DumpFault::kContentOutside:
      return L"the file is cut inside the memory, stacks or names its streams point at";
    case DumpFault::kUnreadable:
      return L"the file cannot be read back";
  }
  return L"the file is not a whole dump";
}

}  // namespace crash
