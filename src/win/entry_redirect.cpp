// Writing a jump over a function's entry and putting the bytes back.
#include "win/entry_redirect.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace crash {
namespace {

// The five bytes are written with one locked store when they lie within an
// aligned 8-byte block (function entries are aligned), so that a thread
// entering the function meanwhile reads either the old bytes or the new,
// never half of each.
void StoreCode(unsigned char* at, const unsigned char* bytes) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(at);
  const uintptr_t block = address & ~static_cast<uintptr_t>(7);
  if (address + kEntryJumpSize > block + 8) {
    std::memcpy(at, bytes, kEntryJumpSize);
    return;
  }
  auto* word = reinterpret_cast<volatile LONG64*>(block);
  const size_t offset = address - block;
  for (;;) {
    const LONG64 old_value = *word;
    LONG64 new_value = old_value;
    std::memcpy(reinterpret_cast<unsigned char*>(&new_value) + offset, bytes, kEntryJumpSize);
    if (InterlockedCompareExchange64(word, new_value, old_value) == old_value) return;
  }
}

bool WriteCode(unsigned char* at, const unsigned char* bytes) {
  DWORD previous = 0;
  if (!VirtualProtect(at, kEntryJumpSize, PAGE_EXECUTE_READWRITE, &previous)) return false;
  StoreCode(at, bytes);
  DWORD ignored = 0;
  VirtualProtect(at, kEntryJumpSize, previous, &ignored);
  FlushInstructionCache(GetCurrentProcess(), at, kEntryJumpSize);
  return true;
}

}  // namespace

bool EntryRedirect::Place(void* entry, const void* target) {
#if defined(_M_IX86) || defined(__i386__)
  if (entry_ != nullptr || entry == nullptr || target == nullptr) return false;
  auto* at = static_cast<unsigned char*>(entry);
  const auto* to = static_cast<const unsigned char*>(target);
  std::memcpy(original_, at, kEntryJumpSize);
  jump_[0] = 0xE9;
  const int32_t displacement = static_cast<int32_t>(to - (at + kEntryJumpSize));
  std::memcpy(jump_ + 1, &displacement, sizeof(displacement));
  if (!WriteCode(at, jump_)) return false;
  entry_ = at;
  return true;
#else
  (void)entry;
  (void)target;
  return false;
#endif
}

bool EntryRedirect::InPlace() const {
  return entry_ != nullptr && std::memcmp(entry_, jump_, kEntryJumpSize) == 0;
}

bool EntryRedirect::PutBack() const {
  if (!InPlace()) return true;
  return WriteCode(entry_, original_);
}

}  // namespace crash
