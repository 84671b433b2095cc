// The two exported entry points and the module-wide state behind them.
#include "crash_module.h"

#include <memory>
#include <new>

#include "handler/crash_handler.h"
#include "module/annotations.h"
#include "module/arguments.h"
#include "module/module_testing.h"
#include "records/client_info_extension.h"

namespace crash {
namespace {

constexpr int kInitialised = 0;
constexpr int kAlreadyInitialised = 1;
constexpr int kRejected = -1;
constexpr int kUninitialised = 0;

// Plain pointers with no destructors: unloading the library must do nothing
// by itself, so only UnInitCrashModule releases what these own.
bool module_initialised = false;
CrashHandler* module_handler = nullptr;
ClientInfoBlock* module_info = nullptr;
ClientInfoEntry* module_info_entries = nullptr;
int32_t module_info_count = 0;

int InitModule(int32_t pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
               const wchar_t* dmpdir) {
  if (module_initialised) return kAlreadyInitialised;
  if (!AreInitArgumentsValid(pid, vid, cmd, para, dmpdir)) return kRejected;

  // Value-initialised, so every record starts with an empty name and value.
  // The extension after the entries leads a crash server to the
  // annotations.
  std::unique_ptr<ClientInfoBlock> info(new (std::nothrow) ClientInfoBlock());
  if (!info) return kRejected;
  if (!FillClientInfo(pid, vid, cmd, para, dmpdir, info->entries)) return kRejected;
  info->extension = MakeClientInfoExtension(&ModuleAnnotations());

  // The handler copies the descriptor; the array itself must outlive it.
  ClientInfoTable table = {info->entries, kClientInfoCount};
  // The stored copy, not the host's string, which the host may free.
  const wchar_t* dump_dir = info->entries[kDmpDirIndex].value;
  std::unique_ptr<CrashHandler> handler(new (std::nothrow) CrashHandler(dump_dir, &table));
  if (!handler) return kRejected;
  handler->SetAnnotations(&ModuleAnnotations());

  module_info_entries = info->entries;
  module_info = info.release();
  module_info_count = kClientInfoCount;
  module_handler = handler.release();
  module_initialised = true;
  return kInitialised;
}

void UnInitModule() {
  // The handler holds the table's address, so it goes first.
  delete module_handler;
  module_handler = nullptr;
  delete module_info;
  module_info = nullptr;
  module_info_entries = nullptr;
  module_info_count = 0;
  module_initialised = false;
}

}  // namespace

bool ModuleInitialised() { return module_initialised; }
const ClientInfoEntry* ModuleInfoEntries() { return module_info_entries; }
int32_t ModuleInfoCount() { return module_info_count; }
CrashHandler* ModuleHandler() { return module_handler; }

}  // namespace crash

// No C++ exception may cross into the host, which may not even be C++.
int __cdecl InitCrashModule(int pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
                            const wchar_t* dmpdir) {
  try {
    return crash::InitModule(pid, vid, cmd, para, dmpdir);
  } catch (...) {
    return crash::kRejected;
  }
}

int __cdecl UnInitCrashModule(void) {
  try {
    crash::UnInitModule();
  } catch (...) {
  }
  return crash::kUninitialised;
}
