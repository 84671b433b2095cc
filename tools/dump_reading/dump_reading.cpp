// Reading a minidump through the system's stream reader on a read-only
// mapping of the file.
#include "dump_reading.h"

#include <dbghelp.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "win/win.h"

namespace crash {
namespace dump_reading {
namespace {

// "MDMP" read as a little-endian 32-bit number.
constexpr ULONG32 kMinidumpSignature = 0x504D444D;
// The integer and control registers: what a stack walk needs of a context.
constexpr size_t kContextCoreBytes = offsetof(CONTEXT, SegSs) + sizeof(DWORD);
// VS_FIXEDFILEINFO.dwSignature of a version resource that is present.
constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;

// Records inside a dump sit wherever the writer put them, so they are
// copied out rather than read in place.
template <typename T>
T CopyOut(const uint8_t* bytes) {
  // T has to be a plain record that can be copied bytewise, and the caller has to have checked
  // that sizeof(T) bytes are there.
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

void SetError(std::wstring* error, std::wstring text) {
  // A caller that does not care about the reason may pass null.
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

// A mapped view has one owner. The source is left with null and zero, which Reset treats as
// nothing to unmap, so the view is not released twice.
MappedView::MappedView(MappedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  // Without this test, moving a view onto itself would unmap it in Reset and leave it empty.
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool MappedView::Open(const wchar_t* path) {
  // The old view goes first, so after a failed Open the object is empty and does not still show
  // the previous file.
  Reset();
  // Write sharing is not granted: the open fails while another process holds the file open for
  // writing.
  UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size;
  // An empty file cannot be mapped, and one of 4 GB or more would not fit a 32-bit address space
  // or size_t.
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

// Can be called repeatedly: after the first call the pointer is null and nothing more is unmapped.
void MappedView::Reset() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

// Checks only the header and that the stream directory lies in the file. Streams are checked when
// they are read, so a dump that was cut short still opens and Damage can describe it.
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
  // The sum is done in 64 bits because it could wrap in 32: a directory at 0xFFFFFFF0 with two
  // 12-byte entries ends at 0x100000008, which would otherwise look like 8 and pass. Damage relies
  // on this check when it walks the directory.
  uint64_t directory_end = uint64_t{header.StreamDirectoryRva} +
                           uint64_t{header.NumberOfStreams} * sizeof(MINIDUMP_DIRECTORY);
  if (directory_end > view.size()) {
    SetError(error, L"stream directory lies outside the file");
    return std::nullopt;
  }
  return MinidumpFile(std::move(view));
}

// IndexMemory reads through view_, so the view has to be in place before it runs.
MinidumpFile::MinidumpFile(MappedView view) : view_(std::move(view)) { IndexMemory(); }

template <typename Entry>
std::optional<std::vector<Entry>> MinidumpFile::Entries(uint32_t type) const {
  // There are three outcomes: a list that cannot be located is empty, a list too short for its
  // count is nullopt, and otherwise the entries are copied out. Damage tells the first two apart;
  // the other readers treat both as empty.
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!Locate(type, &bytes, &size)) return std::vector<Entry>();
  if (size < sizeof(ULONG32)) return std::nullopt;
  auto count = CopyOut<ULONG32>(bytes);
  // Dividing the space avoids an overflow in count * sizeof(Entry) and bounds the reserve below. A
  // 40-byte memory list holds (40 - 4) / 16 = 2 entries, so a count of 3 is refused.
  if (count > (size - sizeof(ULONG32)) / sizeof(Entry)) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(count);
  for (ULONG32 i = 0; i < count; ++i) {
    entries.push_back(CopyOut<Entry>(bytes + sizeof(ULONG32) + i * sizeof(Entry)));
  }
  return entries;
}

void MinidumpFile::IndexMemory() {
  // Only blocks that lie wholly within the file enter the index, which is why ReadMemory can copy
  // from them without checking file bounds again. Blocks are kept as offsets, not pointers.
  auto add = [this](uint64_t start, uint64_t size, uint64_t rva) {
    if (size != 0 && At(rva, size) != nullptr) memory_.push_back({start, size, rva});
  };
  for (const auto& entry : Entries<MINIDUMP_MEMORY_DESCRIPTOR>(MemoryListStream).value_or(
           std::vector<MINIDUMP_MEMORY_DESCRIPTOR>())) {
    add(entry.StartOfMemoryRange, entry.Memory.DataSize, entry.Memory.Rva);
  }
  // Thread stacks are normally in the memory list too; a writer may keep
  // them only with their threads.
  for (const auto& thread :
       Entries<MINIDUMP_THREAD>(ThreadListStream).value_or(std::vector<MINIDUMP_THREAD>())) {
    add(thread.Stack.StartOfMemoryRange, thread.Stack.Memory.DataSize, thread.Stack.Memory.Rva);
  }
  // A dump of the whole memory keeps it in one run of bytes from BaseRva.
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  // The fixed part before the ranges: their number and the base offset.
  constexpr size_t kHeader = offsetof(MINIDUMP_MEMORY64_LIST, MemoryRanges);
  if (Locate(Memory64ListStream, &bytes, &size) && size >= kHeader) {
    auto list = CopyOut<MINIDUMP_MEMORY64_LIST>(bytes);
    if (list.NumberOfMemoryRanges <= (size - kHeader) / sizeof(MINIDUMP_MEMORY_DESCRIPTOR64)) {
      uint64_t rva = list.BaseRva;
      for (ULONG64 i = 0; i < list.NumberOfMemoryRanges; ++i) {
        auto entry = CopyOut<MINIDUMP_MEMORY_DESCRIPTOR64>(
            bytes + kHeader + i * sizeof(MINIDUMP_MEMORY_DESCRIPTOR64));
        add(entry.StartOfMemoryRange, entry.DataSize, rva);
        // These descriptors carry no offset of their own; each block follows the one before. With
        // BaseRva 0x1000 and sizes 0x200 and 0x300, the second block is at 0x1200 and a third at
        // 0x1500. The offset moves on even when `add` rejects a block, or the later ones would be
        // misplaced.
        rva += entry.DataSize;
      }
    }
  }
}

// Succeeds only if every byte is in the dump. On false, `out` may already hold the leading pieces,
// so its content is not to be used. A size of zero succeeds without a lookup.
bool MinidumpFile::ReadMemory(uint64_t address, void* out, uint32_t size) const {
  auto* target = static_cast<uint8_t*>(out);
  uint64_t wanted = size;
  // The pieces of one read may lie in neighbouring blocks.
  while (wanted != 0) {
    const MemoryBlock* holder = nullptr;
    for (const MemoryBlock& block : memory_) {
      // One unsigned comparison tests both ends. For a block at 0x1000 of size 0x100, address
      // 0xFFF wraps to a huge offset and 0x1100 gives 0x100, so both miss. Where blocks overlap,
      // the first one indexed wins.
      if (address - block.start < block.size) {
        holder = &block;
        break;
      }
    }
    if (holder == nullptr) return false;
    uint64_t offset = address - holder->start;
    // Takes no more than this block still holds. Eight bytes wanted at 0x10FC of a block ending at
    // 0x1100 give four now; the next pass looks for the block that holds 0x1100.
    uint64_t piece = std::min(wanted, holder->size - offset);
    std::memcpy(target, view_.data() + holder->rva + offset, static_cast<size_t>(piece));
    target += piece;
    address += piece;
    wanted -= piece;
  }
  return true;
}

// Collects every finding and does not stop at the first, since the readable rest of a damaged dump
// is still of use.
std::vector<std::string> MinidumpFile::Damage() const {
  std::vector<std::string> damage;
  auto header = CopyOut<MINIDUMP_HEADER>(view_.data());
  // Every writer puts at least the system information in: a directory of
  // nothing is a header whose streams were lost.
  if (header.NumberOfStreams == 0) {
    damage.push_back("the header lists no streams: the dump holds nothing to read");
  }
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    // No bounds check is needed for the entry itself, because Open refused a directory that
    // reaches past the end of the file.
    auto entry = CopyOut<MINIDUMP_DIRECTORY>(view_.data() + header.StreamDirectoryRva +
                                             i * sizeof(MINIDUMP_DIRECTORY));
    // Unused slots carry no data, so their location says nothing about damage.
    if (entry.StreamType == UnusedStream) continue;
    if (At(entry.Location.Rva, entry.Location.DataSize) == nullptr) {
      char text[160];
      std::snprintf(text, sizeof(text),
                    "stream %lu (type 0x%lX) lies past the end of the file: the dump is cut",
                    static_cast<unsigned long>(i), static_cast<unsigned long>(entry.StreamType));
      damage.push_back(text);
    }
  }
  // An absent list yields an empty vector and is not reported here; only nullopt is.
  if (!Entries<MINIDUMP_THREAD>(ThreadListStream)) {
    damage.push_back("the thread list counts more threads than it holds");
  }
  if (!Entries<MINIDUMP_MODULE>(ModuleListStream)) {
    damage.push_back("the module list counts more modules than it holds");
  }
  if (!Entries<MINIDUMP_MEMORY_DESCRIPTOR>(MemoryListStream)) {
    damage.push_back("the memory list counts more ranges than it holds");
  }
  // A count that holds less than its stream: entries past the count were
  // written but are not read, so a count was damaged.
  struct ListSize {
    uint32_t type;
    size_t entry_size;
    const char* what;
  };
  const ListSize lists[] = {
      {ThreadListStream, sizeof(MINIDUMP_THREAD), "thread list"},
      {ModuleListStream, sizeof(MINIDUMP_MODULE), "module list"},
      {MemoryListStream, sizeof(MINIDUMP_MEMORY_DESCRIPTOR), "memory list"},
  };
  for (const ListSize& list : lists) {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    // Lists that are missing or too short for a count have nothing to compare.
    if (!Locate(list.type, &bytes, &size) || size < sizeof(ULONG32)) continue;
    const uint64_t count = CopyOut<ULONG32>(bytes);
    // The division drops a tail shorter than one entry, so a little padding is not reported. A
    // thread list of 244 bytes holds (244 - 4) / 48 = 5 entries; a count of 3 is then damage.
    const uint64_t held = (size - sizeof(ULONG32)) / list.entry_size;
    if (count < held) {
      damage.push_back(Format("the %s counts %llu entries but its stream holds %llu", list.what,
                              static_cast<unsigned long long>(count),
                              static_cast<unsigned long long>(held)));
    }
  }
  return damage;
}

std::optional<CONTEXT> MinidumpFile::ContextAt(
    const MINIDUMP_LOCATION_DESCRIPTOR& location) const {
  const uint8_t* bytes = At(location.Rva, location.DataSize);
  // A context that ends before the control registers are complete is refused, as a walk could not
  // start from it.
  if (bytes == nullptr || location.DataSize < kContextCoreBytes) return std::nullopt;
  CONTEXT context;
  // Zeroing first gives the fields beyond a shorter stored context a defined value. A longer one
  // is cut to the structure by the min below.
  std::memset(&context, 0, sizeof(context));
  std::memcpy(&context, bytes, std::min<size_t>(location.DataSize, sizeof(context)));
  return context;
}

const uint8_t* MinidumpFile::At(uint64_t rva, uint64_t size) const {
  // Written as two comparisons because rva + size could wrap. An empty range exactly at the end of
  // the file passes and yields a pointer that must not be read.
  if (rva > view_.size() || size > view_.size() - rva) return nullptr;
  return view_.data() + rva;
}

// The outputs are set only on success. A stream that is absent and one that leaves the file give
// the same false; Damage finds the difference by reading the directory itself.
bool MinidumpFile::Locate(uint32_t type, const uint8_t** bytes, uint32_t* size) const {
  MINIDUMP_DIRECTORY* directory = nullptr;
  void* stream = nullptr;
  ULONG stream_size = 0;
  // The system's function takes a non-const pointer, hence the cast; the mapping underneath is
  // read-only.
  if (!MiniDumpReadDumpStream(const_cast<uint8_t*>(view_.data()), type, &directory, &stream,
                              &stream_size) ||
      stream == nullptr) {
    return false;
  }
  // The function is told where the dump starts but not how long it is, so the range it returns is
  // checked against the view here.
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
  // A copy, so the result stays valid after the mapping is gone.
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
  // The count comes from the file, while the record's array has a fixed length; without the clamp,
  // a larger count would make the copy below read past the array.
  if (count > EXCEPTION_MAXIMUM_PARAMETERS) count = EXCEPTION_MAXIMUM_PARAMETERS;
  info.parameters.assign(record.ExceptionInformation, record.ExceptionInformation + count);

  // The instruction pointer needs less of the context than a stack walk does. A context cut
  // between Eip and SegSs still gives info.eip, while info.context stays empty.
  constexpr size_t kEipEnd = offsetof(CONTEXT, Eip) + sizeof(DWORD);
  const MINIDUMP_LOCATION_DESCRIPTOR& context = stream.ThreadContext;
  const uint8_t* context_bytes = At(context.Rva, context.DataSize);
  if (context_bytes != nullptr && context.DataSize >= kEipEnd) {
    info.eip = CopyOut<DWORD>(context_bytes + offsetof(CONTEXT, Eip));
  }
  info.context = ContextAt(context);
  return info;
}

std::vector<ThreadInfo> MinidumpFile::Threads() const {
  std::vector<ThreadInfo> threads;
  for (const auto& entry :
       Entries<MINIDUMP_THREAD>(ThreadListStream).value_or(std::vector<MINIDUMP_THREAD>())) {
    ThreadInfo thread;
    thread.id = entry.ThreadId;
    thread.stack = {entry.Stack.StartOfMemoryRange, entry.Stack.Memory.DataSize};
    // A thread whose context is missing or cut is still listed, just without registers.
    thread.context = ContextAt(entry.ThreadContext);
    threads.push_back(std::move(thread));
  }
  return threads;
}

std::vector<uint32_t> MinidumpFile::ThreadIds() const {
  std::vector<uint32_t> ids;
  for (const ThreadInfo& thread : Threads()) ids.push_back(thread.id);
  return ids;
}

std::vector<ModuleInfo> MinidumpFile::Modules() const {
  std::vector<ModuleInfo> modules;
  for (const auto& entry :
       Entries<MINIDUMP_MODULE>(ModuleListStream).value_or(std::vector<MINIDUMP_MODULE>())) {
    ModuleInfo module;
    module.base = entry.BaseOfImage;
    module.size = entry.SizeOfImage;
    module.time_date_stamp = entry.TimeDateStamp;
    module.checksum = entry.CheckSum;
    // Without the signature the fields hold no version, and file_version stays unset instead of
    // reading 0.0.0.0.
    if (entry.VersionInfo.dwSignature == kFixedFileInfoSignature) {
      module.file_version = (uint64_t{entry.VersionInfo.dwFileVersionMS} << 32) |
                            entry.VersionInfo.dwFileVersionLS;
    }
    // The name is a length in bytes followed by UTF-16 text. If either part lies outside the file,
    // the name stays empty, but the module is still added with its base and size.
    const uint8_t* name = At(entry.ModuleNameRva, sizeof(ULONG32));
    if (name != nullptr) {
      auto length = CopyOut<ULONG32>(name);
      const uint8_t* units = At(uint64_t{entry.ModuleNameRva} + sizeof(ULONG32), length);
      if (units != nullptr) {
        // Rounds down to whole units and the copy uses the rounded size, so a stray odd byte is
        // dropped: 15 bytes give 7 characters.
        module.name.resize(length / sizeof(wchar_t));
        std::memcpy(&module.name[0], units, module.name.size() * sizeof(wchar_t));
      }
    }
    modules.push_back(std::move(module));
  }
  return modules;
}

// Lists only what the memory list records. ReadMemory can reach more, as its index also takes in
// thread stacks and the 64-bit list.
std::vector<MemoryRange> MinidumpFile::MemoryRanges() const {
  std::vector<MemoryRange> ranges;
  for (const auto& entry : Entries<MINIDUMP_MEMORY_DESCRIPTOR>(MemoryListStream).value_or(
           std::vector<MINIDUMP_MEMORY_DESCRIPTOR>())) {
    ranges.push_back({entry.StartOfMemoryRange, entry.Memory.DataSize});
  }
  return ranges;
}

std::optional<HandlerInfoStream> MinidumpFile::HandlerInfo() const {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  // The size has to match exactly: a stream written with another layout of the structure is taken
  // as absent, not read field by field at wrong offsets.
  if (!Locate(kHandlerInfoStreamType, &bytes, &size) || size != sizeof(HandlerInfoStream)) {
    return std::nullopt;
  }
  return CopyOut<HandlerInfoStream>(bytes);
}

std::optional<AssertionInfo> MinidumpFile::Assertion() const {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  // The same exact match as for the handler's stream, so the record is returned whole or not at
  // all.
  if (!Locate(kAssertionInfoStreamType, &bytes, &size) || size != sizeof(AssertionInfo)) {
    return std::nullopt;
  }
  return CopyOut<AssertionInfo>(bytes);
}

std::string VersionText(uint64_t file_version) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u",
                static_cast<unsigned>((file_version >> 48) & 0xFFFF),
                static_cast<unsigned>((file_version >> 32) & 0xFFFF),
                static_cast<unsigned>((file_version >> 16) & 0xFFFF),
                static_cast<unsigned>(file_version & 0xFFFF));
  return text;
}

}  // namespace dump_reading
}  // namespace crash
