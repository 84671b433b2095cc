// A function's entry sent on to another function for a while: its first
// five bytes become a relative jump, and are put back exactly as they were.
// This is how a call that would end the process is held until the module
// has done what it must; nothing else in the function is read or changed.
#pragma once

#include <cstddef>

namespace crash {

constexpr size_t kEntryJumpSize = 5;  // jmp rel32

class EntryRedirect {
 public:
  EntryRedirect() = default;
  ~EntryRedirect() { PutBack(); }
  EntryRedirect(const EntryRedirect&) = delete;
  EntryRedirect& operator=(const EntryRedirect&) = delete;

  // Sends `entry` on to `target`, once per object. False where it cannot:
  // another platform than 32-bit x86, or code that may not be written (a
  // process whose policy forbids changing code, say).
  bool Place(void* entry, const void* target);

  // Whether the jump this object wrote is at the entry now.
  bool InPlace() const;

  // Puts the original bytes back, but only while the jump at the entry is
  // still this object's: whoever wrote over it since owns those bytes. True
  // when the entry no longer jumps to the target. Allocates nothing and
  // takes no lock, so a crash path may call it.
  bool PutBack() const;

 private:
  unsigned char* entry_ = nullptr;
  unsigned char original_[kEntryJumpSize] = {};
  unsigned char jump_[kEntryJumpSize] = {};
};

}  // namespace crash
