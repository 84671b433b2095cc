// The small owners that every subsystem shares: one owner per handle,
// library and lock, released exactly once, never by hand.
#pragma once

#include <windows.h>

namespace crash {

// One owner per kind of resource: each kind knows its own "none" value and
// its own release call, since Windows does not agree with itself. A file or
// find handle fails as INVALID_HANDLE_VALUE, an event or process as null;
// and INVALID_HANDLE_VALUE is also what GetCurrentProcess() returns, so no
// owner folds the two into one "none".
template <typename Traits>
class UniqueOwner {
 public:
  using Value = typename Traits::Value;
  static Value None() { return Traits::None(); }

  UniqueOwner() = default;
  explicit UniqueOwner(Value value) : value_(value) {}
  UniqueOwner(const UniqueOwner&) = delete;
  UniqueOwner& operator=(const UniqueOwner&) = delete;
  UniqueOwner(UniqueOwner&& other) noexcept : value_(other.Release()) {}
  UniqueOwner& operator=(UniqueOwner&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~UniqueOwner() { Reset(); }

  Value Get() const { return value_; }
  explicit operator bool() const { return value_ != Traits::None(); }
  Value Release() {
    const Value value = value_;
    value_ = Traits::None();
    return value;
  }
  void Reset(Value value = Traits::None()) {
    if (value_ != Traits::None()) Traits::Close(value_);
    value_ = value;
  }

 private:
  Value value_ = Traits::None();
};

// A kernel handle closed with CloseHandle, null as none: events, threads,
// processes, semaphores. GetCurrentProcess()'s value is a handle like any.
struct KernelHandleTraits {
  using Value = HANDLE;
  static Value None() { return nullptr; }
  static void Close(Value value) { CloseHandle(value); }
};
using UniqueHandle = UniqueOwner<KernelHandleTraits>;

// What CreateFileW and CreateNamedPipeW open, INVALID_HANDLE_VALUE as none.
struct FileHandleTraits {
  using Value = HANDLE;
  static Value None() { return INVALID_HANDLE_VALUE; }
  static void Close(Value value) { CloseHandle(value); }
};
using UniqueFile = UniqueOwner<FileHandleTraits>;

// A FindFirstFileW search, closed with FindClose.
struct FindHandleTraits {
  using Value = HANDLE;
  static Value None() { return INVALID_HANDLE_VALUE; }
  static void Close(Value value) { FindClose(value); }
};
using UniqueFind = UniqueOwner<FindHandleTraits>;

// A buffer the system allocated for the caller, freed with LocalFree.
struct LocalMemoryTraits {
  using Value = HLOCAL;
  static Value None() { return nullptr; }
  static void Close(Value value) { LocalFree(value); }
};
using UniqueLocalMemory = UniqueOwner<LocalMemoryTraits>;

struct LibraryTraits {
  using Value = HMODULE;
  static Value None() { return nullptr; }
  static void Close(Value value) { FreeLibrary(value); }
};

// A reference on a library, dropped with FreeLibrary.
class UniqueLibrary : public UniqueOwner<LibraryTraits> {
 public:
  using UniqueOwner<LibraryTraits>::UniqueOwner;
  // Binds an export by name; null when the library or the name is missing.
  template <typename Fn>
  Fn Bind(const char* name) const {
    if (!*this) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Get(), name)));
  }
};

// Lets an API that writes a resource through a pointer fill an owner
// directly: `OpenThing(OutParam(owner))`. Whatever the owner held is
// released first; the written value is taken when the call's full
// expression ends, so no raw value is ever left in a local.
template <typename Owner, typename Pointer = typename Owner::Value*>
class OutParamAdapter {
 public:
  explicit OutParamAdapter(Owner& owner) : owner_(owner) { owner_.Reset(); }
  OutParamAdapter(const OutParamAdapter&) = delete;
  OutParamAdapter& operator=(const OutParamAdapter&) = delete;
  ~OutParamAdapter() { owner_.Reset(value_); }
  operator Pointer() { return reinterpret_cast<Pointer>(&value_); }

 private:
  Owner& owner_;
  typename Owner::Value value_ = Owner::None();
};

template <typename Owner>
OutParamAdapter<Owner> OutParam(Owner& owner) {
  return OutParamAdapter<Owner>(owner);
}
// For an API that declares its out-parameter with another pointer type
// (LPWSTR* for a LocalFree'd string, PSID* ...).
template <typename Pointer, typename Owner>
OutParamAdapter<Owner, Pointer> OutParamAs(Owner& owner) {
  return OutParamAdapter<Owner, Pointer>(owner);
}

// A critical section that exists for the owner's whole life.
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  ~CriticalSection() { DeleteCriticalSection(&section_); }
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// Holds a critical section for one scope.
template <typename Lock>
class ScopedLock {
 public:
  explicit ScopedLock(Lock& lock) : lock_(lock) { lock_.Enter(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  ~ScopedLock() { lock_.Leave(); }

 private:
  Lock& lock_;
};

}  // namespace crash
