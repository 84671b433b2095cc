// Taking the loader lock try-only, within a bound, and telling whether the
// calling thread holds it.
#include "handler/loader_lock.h"

#include <winternl.h>

#include <cstddef>

namespace crash {
namespace {

constexpr ULONG kLoaderLockTryOnly = 2;
constexpr ULONG kLoaderLockAcquired = 1;
// Where the process environment block keeps its pointer to the loader lock
// (PEB.LoaderLock), unchanged since the first Windows NT.
constexpr size_t kPebLoaderLockOffset = sizeof(void*) == 4 ? 0xA0 : 0x110;

using QueryProcessFn = LONG(NTAPI*)(HANDLE process, PROCESSINFOCLASS kind, PVOID out,
                                    ULONG size, PULONG written);

PEB* ProcessEnvironmentBlock(HMODULE ntdll) {
  const auto query = reinterpret_cast<QueryProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic = {};
  if (query == nullptr ||
      query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof(basic), nullptr) != 0) {
    return nullptr;
  }
  return basic.PebBaseAddress;
}

RTL_CRITICAL_SECTION* ProcessLoaderLock(HMODULE ntdll) {
  const auto* peb = reinterpret_cast<const unsigned char*>(ProcessEnvironmentBlock(ntdll));
  if (peb == nullptr) return nullptr;
  return *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + kPebLoaderLockOffset);
}

// The file name of a loader entry's full path.
bool FileNameIs(const UNICODE_STRING& full_path, const wchar_t* name) {
  if (full_path.Buffer == nullptr) return false;
  const int units = full_path.Length / sizeof(wchar_t);
  int start = units;
  while (start > 0 && full_path.Buffer[start - 1] != L'\\' && full_path.Buffer[start - 1] != L'/')
    --start;
  return CompareStringOrdinal(full_path.Buffer + start, units - start, name, -1, TRUE) ==
         CSTR_EQUAL;
}

// A reference to the module at `base`, taken without any search.
UniqueLibrary ReferenceModuleAt(const void* base) {
  UniqueLibrary module;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          static_cast<const wchar_t*>(base), OutParam(module))) {
    return UniqueLibrary();
  }
  return module;
}

}  // namespace

LoaderLockCalls BindLoaderLockCalls() {
  LoaderLockCalls calls;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return calls;
  calls.lock = reinterpret_cast<LockLoaderFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
  calls.unlock = reinterpret_cast<UnlockLoaderFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  calls.is_locked_by_thread = reinterpret_cast<IsLockedByThreadFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlIsCriticalSectionLockedByThread")));
  calls.loader_lock = ProcessLoaderLock(ntdll);
  return calls;
}

void FindLoadedModules(const wchar_t* const* names, size_t count, UniqueLibrary* out) {
  for (size_t i = 0; i < count; ++i) out[i].Reset();
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const LoaderLockCalls calls = BindLoaderLockCalls();
  PEB* peb = ntdll != nullptr ? ProcessEnvironmentBlock(ntdll) : nullptr;
  ULONG_PTR cookie = 0;
  if (peb == nullptr || peb->Ldr == nullptr || calls.lock == nullptr || calls.unlock == nullptr ||
      calls.lock(0, nullptr, &cookie) != 0) {
    for (size_t i = 0; i < count; ++i) {
      if (!GetModuleHandleExW(0, names[i], OutParam(out[i]))) out[i].Reset();
    }
    return;
  }
  // The list changes only under the loader lock, which this thread holds
  // now (again, when it runs a DllMain).
  const LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
  for (const LIST_ENTRY* link = head->Flink; link != nullptr && link != head; link = link->Flink) {
    const auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
    for (size_t i = 0; i < count; ++i) {
      if (!out[i] && FileNameIs(entry->FullDllName, names[i])) {
        out[i] = ReferenceModuleAt(entry->DllBase);
      }
    }
  }
  calls.unlock(0, cookie);
}

bool IsLoaderLockHeldByThisThread(const LoaderLockCalls& calls) {
  if (calls.is_locked_by_thread == nullptr || calls.loader_lock == nullptr) return false;
  return calls.is_locked_by_thread(calls.loader_lock) != 0;
}

LoaderLockHold::LoaderLockHold(const LoaderLockCalls& calls, volatile LONG* progress) {
  if (calls.lock == nullptr || calls.unlock == nullptr) {
    held_ = true;
    return;
  }
  // Elapsed time, not a count of sleeps: a sleep lasts at least a timer
  // tick (15.6 ms on Windows), and each try may take a while itself.
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (progress != nullptr) InterlockedIncrement(progress);
    ULONG disposition = 0;
    if (calls.lock(kLoaderLockTryOnly, &disposition, &cookie_) == 0 &&
        disposition == kLoaderLockAcquired) {
      unlock_ = calls.unlock;
      held_ = owns_ = true;
      return;
    }
    if (GetTickCount64() - start >= kLoaderLockWaitMs) return;
    Sleep(kLoaderLockPollMs);
  }
}

LoaderLockHold::~LoaderLockHold() {
  if (owns_) unlock_(0, cookie_);
}

}  // namespace crash
