// The two exported entry points and the module-wide state behind them.
#include "crash_module.h"

#include <memory>
#include <new>

#include "module/annotations.h"
#include "module/arguments.h"
#include "module/module_state.h"
#include "win/win.h"

namespace crash {

// What one set-up made, released in the reverse order of its members.
struct ModuleState::Installation {
  // While set up the module holds a reference on itself: a host that frees
  // the library without tearing down first leaves the filter pointing at
  // code that stays, and its crash is still dumped.
  UniqueLibrary self;
  // The entries, and the extension after them that leads a crash server to
  // the annotations.
  std::unique_ptr<ClientInfoBlock> info;
  // The handler holds the table's address, so it goes first.
  std::unique_ptr<CrashHandler> handler;
};

namespace {

// Constant-initialised: no code runs for it at load or unload.
ModuleState process_module;

// A host that gets -1 learns why: the line on the debugger output, the
// reason as its thread's last error (set last, since writing the line may
// change it).
int Refuse(const wchar_t* line, DWORD error) {
  OutputDebugStringW(line);
  SetLastError(error);
  return kRejected;
}

// Holds the state's lock for a scope when it could be taken.
class ModuleLock {
 public:
  // Try-only: a set-up never waits for another, which may be the one that
  // holds the loader lock this thread needs next.
  static ModuleLock TryTake(SRWLOCK& lock) {
    return ModuleLock(lock, TryAcquireSRWLockExclusive(&lock) != 0);
  }
  // Within kModuleBusyWaitMs.
  static ModuleLock TakeWithin(SRWLOCK& lock) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      if (TryAcquireSRWLockExclusive(&lock)) return ModuleLock(lock, true);
      if (GetTickCount64() - start >= kModuleBusyWaitMs) return ModuleLock(lock, false);
      Sleep(1);
    }
  }
  ModuleLock(ModuleLock&& other) noexcept : lock_(other.lock_), held_(other.held_) {
    other.held_ = false;
  }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
  ~ModuleLock() {
    if (held_) ReleaseSRWLockExclusive(&lock_);
  }
  bool held() const { return held_; }

 private:
  ModuleLock(SRWLOCK& lock, bool held) : lock_(lock), held_(held) {}
  SRWLOCK& lock_;
  bool held_;
};

// A reference on the library this code is in.
UniqueLibrary ReferenceOwnLibrary() {
  UniqueLibrary self;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<const wchar_t*>(&ProcessModule), OutParam(self));
  return self;
}

}  // namespace

int ModuleState::Init(int32_t pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
                      const wchar_t* dmpdir) {
  const ModuleLock lock = ModuleLock::TryTake(lock_);
  // Another thread is setting up or tearing down right now.
  if (!lock.held()) return kAlreadyInitialised;
  if (installed_ != nullptr) return kAlreadyInitialised;
  if (const wchar_t* rule = BrokenInitRule(pid, vid, cmd, para, dmpdir)) {
    return Refuse(rule, ERROR_INVALID_PARAMETER);
  }

  std::unique_ptr<Installation> installation(new (std::nothrow) Installation());
  if (!installation) return Refuse(kInitOutOfMemoryMessage, ERROR_NOT_ENOUGH_MEMORY);
  installation->self = ReferenceOwnLibrary();
  // Value-initialised, so every record starts with an empty name and value.
  installation->info.reset(new (std::nothrow) ClientInfoBlock());
  if (!installation->info) return Refuse(kInitOutOfMemoryMessage, ERROR_NOT_ENOUGH_MEMORY);
  ClientInfoBlock& info = *installation->info;
  // Only the number can fail here, and "%d" of any int fits.
  if (!FillClientInfo(pid, vid, cmd, para, dmpdir, info.entries)) {
    return Refuse(L"InitCrashModule returns -1: the values could not be stored.",
                  ERROR_INVALID_PARAMETER);
  }
  info.extension = MakeClientInfoExtension(&ModuleAnnotations());
  ClientInfoEntry* entries = info.entries;

  // The handler copies the descriptor; the array itself must outlive it.
  ClientInfoTable table = {entries, kClientInfoCount};
  // The stored copy, not the host's string, which the host may free.
  const wchar_t* dump_dir = entries[kDmpDirIndex].value;
  installation->handler.reset(
      new (std::nothrow) CrashHandler(dump_dir, &table, nullptr, &ModuleAnnotations()));
  if (!installation->handler) return Refuse(kInitOutOfMemoryMessage, ERROR_NOT_ENOUGH_MEMORY);

  installed_ = installation.release();
  return kInitialised;
}

void ModuleState::UnInit() {
  const ModuleLock lock = ModuleLock::TakeWithin(lock_);
  if (!lock.held()) {
    OutputDebugStringW(L"crash_module: teardown gave up waiting for a set-up in progress");
    return;
  }
  Installation* installed = installed_;
  installed_ = nullptr;
  delete installed;
}

CrashHandler* ModuleState::handler() const {
  return installed_ != nullptr ? installed_->handler.get() : nullptr;
}

const ClientInfoEntry* ModuleState::info_entries() const {
  return installed_ != nullptr ? installed_->info->entries : nullptr;
}

ModuleState& ProcessModule() { return process_module; }

}  // namespace crash

// No C++ exception may cross into the host, which may not even be C++.
int __cdecl InitCrashModule(int pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
                            const wchar_t* dmpdir) {
  try {
    return crash::ProcessModule().Init(pid, vid, cmd, para, dmpdir);
  } catch (...) {
    return crash::Refuse(crash::kInitOutOfMemoryMessage, ERROR_NOT_ENOUGH_MEMORY);
  }
}

int __cdecl UnInitCrashModule(void) {
  try {
    crash::ProcessModule().UnInit();
  } catch (...) {
  }
  return crash::kUninitialised;
}
