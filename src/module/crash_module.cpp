// The two exported entry points and the module-wide state behind them.
#include "crash_module.h"

#include <memory>
#include <new>

#include "handler/crash_handler.h"
#include "module/arguments.h"
#include "module/module_testing.h"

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
ClientInfoEntry* module_info_entries = nullptr;
int32_t module_info_count = 0;

int InitModule(int32_t pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
               const wchar_t* dmpdir) {
  if (module_initialised) return kAlreadyInitialised;
  if (!AreInitArgumentsValid(pid, vid, cmd, para, dmpdir)) return kRejected;

  // Value-initialised, so every record starts with an empty name and value.
  std::unique_ptr<ClientInfoEntry[]> entries(new (std::nothrow)
                                                 ClientInfoEntry[kClientInfoCount]());
  if (!entries) return kRejected;
  auto& records = *reinterpret_cast<ClientInfoEntry(*)[kClientInfoCount]>(entries.get());
  if (!FillClientInfo(pid, vid, cmd, para, dmpdir, records)) return kRejected;

  // The handler copies the descriptor; the array itself must outlive it.
  ClientInfoTable table = {entries.get(), kClientInfoCount};
  // The stored copy, not the host's string, which the host may free.
  const wchar_t* dump_dir = entries[kDmpDirIndex].value;
  std::unique_ptr<CrashHandler> handler(new (std::nothrow) CrashHandler(dump_dir, &table));
  if (!handler) return kRejected;

  module_info_entries = entries.release();
  module_info_count = kClientInfoCount;
  module_handler = handler.release();
  module_initialised = true;
  return kInitialised;
}

void UnInitModule() {
  // The handler holds the table's address, so it goes first.
  delete module_handler;
  module_handler = nullptr;
  delete[] module_info_entries;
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
