/*
 * Damages a minidump held in memory by editing its raw bytes at the offsets the dump itself gives.
 * Find walks the stream directory to a stream, Get copies a structure out, the method changes the
 * copy and Put writes it back to the same offset. Blocks gathers the dumped memory ranges with the
 * places of their location descriptors, and RemoveMemoryAt and WriteMemory work through that list.
 * Get yields zeros and Put does nothing for a structure that would run past the end of the bytes.
 */
#include "dump_surgery.h"

#include <cstddef>

namespace crash {
namespace test {

// After false, `entry` and `entry_at` may hold the last directory entry looked at, so callers use
// them only after true. With the directory at 32, entry 2 lies at 32 + 2 * 12 = 56.
bool DumpBytes::Find(uint32_t type, MINIDUMP_DIRECTORY& entry, size_t& entry_at) const {
  auto header = Get<MINIDUMP_HEADER>(0);
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    entry_at = header.StreamDirectoryRva + i * sizeof(MINIDUMP_DIRECTORY);
    entry = Get<MINIDUMP_DIRECTORY>(entry_at);
    if (entry.StreamType == type) return true;
  }
  return false;
}

bool DumpBytes::HideStream(uint32_t type) {
  MINIDUMP_DIRECTORY entry;
  size_t at = 0;
  if (!Find(type, entry, at)) return false;
  // The directory keeps its length and the stream its data; only the type in the entry changes.
  entry.StreamType = UnusedStream;
  Put(at, entry);
  return true;
}

bool DumpBytes::OvercountList(uint32_t type) {
  MINIDUMP_DIRECTORY entry;
  size_t at = 0;
  if (!Find(type, entry, at)) return false;
  // A list stream begins with its 32-bit count: 5 becomes 1005 while the entries behind it stay
  // five.
  Put<ULONG32>(entry.Location.Rva, Get<ULONG32>(entry.Location.Rva) + 1000);
  return true;
}

bool DumpBytes::UndercountList(uint32_t type) {
  MINIDUMP_DIRECTORY entry;
  size_t at = 0;
  // A count of zero is refused, since one less would wrap to 4294967295.
  if (!Find(type, entry, at) || Get<ULONG32>(entry.Location.Rva) == 0) return false;
  Put<ULONG32>(entry.Location.Rva, Get<ULONG32>(entry.Location.Rva) - 1);
  return true;
}

void DumpBytes::ListNoStreams() {
  auto header = Get<MINIDUMP_HEADER>(0);
  header.NumberOfStreams = 0;
  Put(0, header);
}

bool DumpBytes::RenameModule(size_t index, const std::wstring& name) {
  MINIDUMP_DIRECTORY entry;
  size_t at = 0;
  if (!Find(ModuleListStream, entry, at) || index >= Get<ULONG32>(entry.Location.Rva)) {
    return false;
  }
  const size_t module = entry.Location.Rva + sizeof(ULONG32) + index * sizeof(MINIDUMP_MODULE);
  auto record = Get<MINIDUMP_MODULE>(module);
  // The name will start at the present end of the bytes, so the size is taken before the appends
  // below.
  record.ModuleNameRva = static_cast<RVA>(bytes_.size());
  Put(module, record);
  // A minidump string is its length in bytes without the terminator, then the text with it:
  // "a.dll" stores 10, then 12 bytes.
  const auto length = static_cast<ULONG32>(name.size() * sizeof(wchar_t));
  bytes_.append(reinterpret_cast<const char*>(&length), sizeof(length));
  bytes_.append(reinterpret_cast<const char*>(name.c_str()), (name.size() + 1) * sizeof(wchar_t));
  return true;
}

// A stack found in both streams comes up twice, once for each descriptor.
std::vector<DumpBytes::Block> DumpBytes::Blocks() const {
  std::vector<Block> blocks;
  MINIDUMP_DIRECTORY entry;
  size_t at = 0;
  if (Find(MemoryListStream, entry, at)) {
    const auto count = Get<ULONG32>(entry.Location.Rva);
    for (ULONG32 i = 0; i < count; ++i) {
      size_t descriptor =
          entry.Location.Rva + sizeof(ULONG32) + i * sizeof(MINIDUMP_MEMORY_DESCRIPTOR);
      auto memory = Get<MINIDUMP_MEMORY_DESCRIPTOR>(descriptor);
      blocks.push_back({memory.StartOfMemoryRange, memory.Memory.DataSize,
                        descriptor + offsetof(MINIDUMP_MEMORY_DESCRIPTOR, Memory)});
    }
  }
  if (Find(ThreadListStream, entry, at)) {
    const auto count = Get<ULONG32>(entry.Location.Rva);
    for (ULONG32 i = 0; i < count; ++i) {
      size_t thread = entry.Location.Rva + sizeof(ULONG32) + i * sizeof(MINIDUMP_THREAD);
      auto record = Get<MINIDUMP_THREAD>(thread);
      blocks.push_back({record.Stack.StartOfMemoryRange, record.Stack.Memory.DataSize,
                        thread + offsetof(MINIDUMP_THREAD, Stack) +
                            offsetof(MINIDUMP_MEMORY_DESCRIPTOR, Memory)});
    }
  }
  return blocks;
}

void DumpBytes::RemoveMemoryAt(uint64_t address) {
  for (const Block& block : Blocks()) {
    // An address below the start wraps to a huge unsigned difference, so this one test refuses
    // both sides of the block.
    if (address - block.start >= block.size) continue;
    auto location = Get<MINIDUMP_LOCATION_DESCRIPTOR>(block.descriptor);
    // Blocks reports size 0 for it from now on, so a later WriteMemory of a byte or more no longer
    // finds it.
    location.DataSize = 0;
    Put(block.descriptor, location);
  }
}

bool DumpBytes::WriteMemory(uint64_t address, const void* data, uint32_t size) {
  bool written = false;
  for (const Block& block : Blocks()) {
    // The write must fit into one block; it is not split over two neighbouring ones.
    if (address < block.start || address + size > block.start + block.size) continue;
    auto location = Get<MINIDUMP_LOCATION_DESCRIPTOR>(block.descriptor);
    const size_t at = location.Rva + static_cast<size_t>(address - block.start);
    if (at + size > bytes_.size()) continue;
    std::memcpy(&bytes_[at], data, size);
    written = true;
  }
  return written;
}

bool DumpBytes::ExceptionContext(CONTEXT& context) const {
  MINIDUMP_DIRECTORY entry;
  size_t at = 0;
  if (!Find(ExceptionStream, entry, at)) return false;
  auto stream = Get<MINIDUMP_EXCEPTION_STREAM>(entry.Location.Rva);
  // With a shorter record, copying a whole CONTEXT would reach into whatever lies behind it.
  if (stream.ThreadContext.DataSize < sizeof(CONTEXT)) return false;
  context = Get<CONTEXT>(stream.ThreadContext.Rva);
  return true;
}

bool DumpBytes::SetExceptionContext(const CONTEXT& context) {
  MINIDUMP_DIRECTORY entry;
  size_t at = 0;
  if (!Find(ExceptionStream, entry, at)) return false;
  auto stream = Get<MINIDUMP_EXCEPTION_STREAM>(entry.Location.Rva);
  if (stream.ThreadContext.DataSize < sizeof(CONTEXT)) return false;
  Put(stream.ThreadContext.Rva, context);
  return true;
}

}  // namespace test
}  // namespace crash
