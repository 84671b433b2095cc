// Broken dumps made from a real one: a minidump's bytes with a stream
// hidden, memory taken away or a stack rewritten, for the inspector's
// table of damaged files.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace crash {
namespace test {

class DumpBytes {
 public:
  explicit DumpBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string& bytes() const { return bytes_; }

  // False (the bytes unchanged) when the dump has no stream of `type`.
  bool HideStream(uint32_t type);
  // Raises the count of the first list stream of `type` past what it holds.
  bool OvercountList(uint32_t type);
  // Lowers it by one: the stream then holds an entry more than it counts.
  bool UndercountList(uint32_t type);
  // Sets the header's count of streams to zero.
  void ListNoStreams();
  // Gives module `index` of the module list the path `name`, written at the
  // end of the file.
  bool RenameModule(size_t index, const std::wstring& name);
  // Takes away every block of memory that holds `address`: from the memory
  // list and from the thread list's stacks.
  void RemoveMemoryAt(uint64_t address);
  // Writes over dumped memory; false when the dump lacks it.
  bool WriteMemory(uint64_t address, const void* data, uint32_t size);

  // The exception's context, read and written back in place.
  bool ExceptionContext(CONTEXT& context) const;
  bool SetExceptionContext(const CONTEXT& context);

 private:
  struct Block {
    uint64_t start;
    uint32_t size;
    size_t descriptor;  // where its MINIDUMP_LOCATION_DESCRIPTOR lies
  };
  bool Find(uint32_t type, MINIDUMP_DIRECTORY& entry, size_t& entry_at) const;
  std::vector<Block> Blocks() const;
  template <typename T>
  T Get(size_t at) const {
    T value{};
    if (at + sizeof(T) <= bytes_.size()) std::memcpy(&value, bytes_.data() + at, sizeof(T));
    return value;
  }
  template <typename T>
  void Put(size_t at, const T& value) {
    if (at + sizeof(T) <= bytes_.size()) std::memcpy(&bytes_[at], &value, sizeof(T));
  }

  std::string bytes_;
};

}  // namespace test
}  // namespace crash
