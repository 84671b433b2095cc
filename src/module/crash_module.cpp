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

}  // namespace

int ModuleState::Init(int32_t pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
                      const wchar_t* dmpdir) {
  if (initialised_) return kAlreadyInitialised;
  if (!AreInitArgumentsValid(pid, vid, cmd, para, dmpdir)) return kRejected;

  // Value-initialised, so every record starts with an empty name and value.
  std::unique_ptr<ClientInfoBlock> info(new (std::nothrow) ClientInfoBlock());
  if (!info) return kRejected;
  if (!FillClientInfo(pid, vid, cmd, para, dmpdir, info->entries)) return kRejected;
  info->extension = MakeClientInfoExtension(&ModuleAnnotations());

  // The handler copies the descriptor; the array itself must outlive it.
  ClientInfoTable table = {info->entries, kClientInfoCount};
  // The stored copy, not the host's string, which the host may free.
  const wchar_t* dump_dir = info->entries[kDmpDirIndex].value;
  std::unique_ptr<CrashHandler> handler(new (std::nothrow) CrashHandler(
      dump_dir, &table, nullptr, &ModuleAnnotations()));
  if (!handler) return kRejected;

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
    return crash::kRejected;
  }
}

int __cdecl UnInitCrashModule(void) {
  try {
    crash::ProcessModule().UnInit();
  } catch (...) {
  }
  return crash::kUninitialised;
}
