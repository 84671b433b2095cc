// The two exported entry points and the module-wide state behind them.
#include "crash_module.h"

#include <memory>
#include <new>

#include "module/annotations.h"
#include "module/arguments.h"
#include "module/module_state.h"

namespace crash {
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

}  // namespace

int ModuleState::Init(int32_t pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
                      const wchar_t* dmpdir) {
  if (initialised_) return kAlreadyInitialised;
  if (const wchar_t* rule = BrokenInitRule(pid, vid, cmd, para, dmpdir)) {
    return Refuse(rule, ERROR_INVALID_PARAMETER);
  }

  // Value-initialised, so every record starts with an empty name and value.
  std::unique_ptr<ClientInfoBlock> info(new (std::nothrow) ClientInfoBlock());
  if (!info) return Refuse(kInitOutOfMemoryMessage, ERROR_NOT_ENOUGH_MEMORY);
  // Only the number can fail here, and "%d" of any int fits.
  if (!FillClientInfo(pid, vid, cmd, para, dmpdir, info->entries)) {
    return Refuse(L"InitCrashModule returns -1: the values could not be stored.",
                  ERROR_INVALID_PARAMETER);
  }
  info->extension = MakeClientInfoExtension(&ModuleAnnotations());

  // The handler copies the descriptor; the array itself must outlive it.
  ClientInfoTable table = {info->entries, kClientInfoCount};
  // The stored copy, not the host's string, which the host may free.
  const wchar_t* dump_dir = info->entries[kDmpDirIndex].value;
  std::unique_ptr<CrashHandler> handler(new (std::nothrow) CrashHandler(
      dump_dir, &table, nullptr, &ModuleAnnotations()));
  if (!handler) return Refuse(kInitOutOfMemoryMessage, ERROR_NOT_ENOUGH_MEMORY);

  info_ = info.release();
  info_count_ = kClientInfoCount;
  handler_ = handler.release();
  initialised_ = true;
  return kInitialised;
}

void ModuleState::UnInit() {
  // The handler holds the table's address, so it goes first.
  delete handler_;
  handler_ = nullptr;
  delete info_;
  info_ = nullptr;
  info_count_ = 0;
  initialised_ = false;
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
