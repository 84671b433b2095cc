// Reading a minidump through the system's stream reader on a read-only
// mapping of the file.
#include "dump_reading.h"

#include <dbghelp.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "win/win.h"

namespace crash {
namespace dump_reading {
namespace {

// "MDMP" read as a little-endian 32-bit number.
constexpr ULONG32 kMinidumpSignature = 0x504D444D;

// Records inside a dump sit wherever the writer put them, so they are
// copied out rather than read in place.
template <typename T>
T CopyOut(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

void SetError(std::wstring* error, std::wstring text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

MappedView::MappedView(MappedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool MappedView::Open(const wchar_t* path) {
  Reset();
  UniqueHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart == 0 || size.HighPart != 0) return false;
  // The view keeps the mapping alive by itself, so neither handle outlives
  // this call.
  UniqueHandle mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return false;
  void* view = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return false;
  data_ = static_cast<const uint8_t*>(view);
  size_ = static_cast<size_t>(size.QuadPart);
  return true;
}

void MappedView::Reset() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

std::optional<MinidumpFile> MinidumpFile::Open(const wchar_t* path, std::wstring* error) {
  MappedView view;
  if (!view.Open(path)) {
    SetError(error,
             L"cannot open or map the file (error " + std::to_wstring(GetLastError()) + L")");
    return std::nullopt;
  }
  if (view.size() < sizeof(MINIDUMP_HEADER)) {
    SetError(error, L"too short for a minidump header");
    return std::nullopt;
  }
  auto header = CopyOut<MINIDUMP_HEADER>(view.data());
  if (header.Signature != kMinidumpSignature) {
    SetError(error, L"no minidump signature");
    return std::nullopt;
  }
  uint64_t directory_end = uint64_t{header.StreamDirectoryRva} +
                           uint64_t{header.NumberOfStreams} * sizeof(MINIDUMP_DIRECTORY);
  if (directory_end > view.size()) {
    SetError(error, L"stream directory lies outside the file");
    return std::nullopt;
  }
  return MinidumpFile(std::move(view));
}

const uint8_t* MinidumpFile::At(uint64_t rva, uint64_t size) const {
  if (rva > view_.size() || size > view_.size() - rva) return nullptr;
  return view_.data() + rva;
}

bool MinidumpFile::Locate(uint32_t type, const uint8_t** bytes, uint32_t* size) const {
  MINIDUMP_DIRECTORY* directory = nullptr;
  void* stream = nullptr;
  ULONG stream_size = 0;
  if (!MiniDumpReadDumpStream(const_cast<uint8_t*>(view_.data()), type, &directory, &stream,
                              &stream_size) ||
      stream == nullptr) {
    return false;
  }
  auto offset = static_cast<uint64_t>(static_cast<const uint8_t*>(stream) - view_.data());
  if (At(offset, stream_size) == nullptr) return false;
  *bytes = static_cast<const uint8_t*>(stream);
  *size = stream_size;
  return true;
}

std::optional<std::vector<uint8_t>> MinidumpFile::Stream(uint32_t type) const {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!Locate(type, &bytes, &size)) return std::nullopt;
  return std::vector<uint8_t>(bytes, bytes + size);
}

std::optional<ExceptionInfo> MinidumpFile::Exception() const {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!Locate(ExceptionStream, &bytes, &size) || size < sizeof(MINIDUMP_EXCEPTION_STREAM)) {
    return std::nullopt;
  }
  auto stream = CopyOut<MINIDUMP_EXCEPTION_STREAM>(bytes);
  const MINIDUMP_EXCEPTION& record = stream.ExceptionRecord;
  ExceptionInfo info;
  info.thread_id = stream.ThreadId;
  info.code = record.ExceptionCode;
  info.flags = record.ExceptionFlags;
  info.address = record.ExceptionAddress;
  uint32_t count = record.NumberParameters;
  if (count > EXCEPTION_MAXIMUM_PARAMETERS) count = EXCEPTION_MAXIMUM_PARAMETERS;
  info.parameters.assign(record.ExceptionInformation, record.ExceptionInformation + count);

  constexpr size_t kEipEnd = offsetof(CONTEXT, Eip) + sizeof(DWORD);
  const MINIDUMP_LOCATION_DESCRIPTOR& context = stream.ThreadContext;
  const uint8_t* context_bytes = At(context.Rva, context.DataSize);
  if (context_bytes != nullptr && context.DataSize >= kEipEnd) {
    info.eip = CopyOut<DWORD>(context_bytes + offsetof(CONTEXT, Eip));
  }
  return info;
}

std::vector<uint32_t> MinidumpFile::ThreadIds() const {
  std::vector<uint32_t> ids;
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!Locate(ThreadListStream, &bytes, &size) || size < sizeof(ULONG32)) return ids;
  auto count = CopyOut<ULONG32>(bytes);
  const uint8_t* threads = bytes + sizeof(ULONG32);
  if (count > (size - sizeof(ULONG32)) / sizeof(MINIDUMP_THREAD)) return ids;
  for (ULONG32 i = 0; i < count; ++i) {
    ids.push_back(CopyOut<MINIDUMP_THREAD>(threads + i * sizeof(MINIDUMP_THREAD)).ThreadId);
  }
  return ids;
}

std::vector<ModuleInfo> MinidumpFile::Modules() const {
  std::vector<ModuleInfo> modules;
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!Locate(ModuleListStream, &bytes, &size) || size < sizeof(ULONG32)) return modules;
  auto count = CopyOut<ULONG32>(bytes);
  const uint8_t* entries = bytes + sizeof(ULONG32);
  if (count > (size - sizeof(ULONG32)) / sizeof(MINIDUMP_MODULE)) return modules;
  for (ULONG32 i = 0; i < count; ++i) {
    auto entry = CopyOut<MINIDUMP_MODULE>(entries + i * sizeof(MINIDUMP_MODULE));
    ModuleInfo module;
    module.base = entry.BaseOfImage;
    module.size = entry.SizeOfImage;
    const uint8_t* name = At(entry.ModuleNameRva, sizeof(ULONG32));
    if (name != nullptr) {
      auto length = CopyOut<ULONG32>(name);
      const uint8_t* units = At(uint64_t{entry.ModuleNameRva} + sizeof(ULONG32), length);
      if (units != nullptr) {
        module.name.resize(length / sizeof(wchar_t));
        std::memcpy(&module.name[0], units, module.name.size() * sizeof(wchar_t));
      }
    }
    modules.push_back(std::move(module));
  }
  return modules;
}

std::vector<MemoryRange> MinidumpFile::MemoryRanges() const {
  std::vector<MemoryRange> ranges;
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!Locate(MemoryListStream, &bytes, &size) || size < sizeof(ULONG32)) return ranges;
  auto count = CopyOut<ULONG32>(bytes);
  const uint8_t* entries = bytes + sizeof(ULONG32);
  if (count > (size - sizeof(ULONG32)) / sizeof(MINIDUMP_MEMORY_DESCRIPTOR)) return ranges;
  for (ULONG32 i = 0; i < count; ++i) {
    auto entry =
        CopyOut<MINIDUMP_MEMORY_DESCRIPTOR>(entries + i * sizeof(MINIDUMP_MEMORY_DESCRIPTOR));
    ranges.push_back({entry.StartOfMemoryRange, entry.Memory.DataSize});
  }
  return ranges;
}

std::optional<HandlerInfoStream> MinidumpFile::HandlerInfo() const {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!Locate(kHandlerInfoStreamType, &bytes, &size) || size != sizeof(HandlerInfoStream)) {
    return std::nullopt;
  }
  return CopyOut<HandlerInfoStream>(bytes);
}

std::optional<AssertionInfo> MinidumpFile::Assertion() const {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!Locate(kAssertionInfoStreamType, &bytes, &size) || size != sizeof(AssertionInfo)) {
    return std::nullopt;
  }
  return CopyOut<AssertionInfo>(bytes);
}

}  // namespace dump_reading
}  // namespace crash
