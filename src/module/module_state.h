// The module-wide state behind the two exports: the host's values, stored,
// the handler built from them, and the module's reference on itself.
#pragma once

#include <windows.h>

#include <cstdint>

#include "handler/crash_handler.h"
#include "records/client_info.h"
#include "records/client_info_extension.h"

namespace crash {

constexpr int kInitialised = 0;
constexpr int kAlreadyInitialised = 1;
constexpr int kRejected = -1;
constexpr int kUninitialised = 0;

// How long a teardown waits for a set-up or teardown that another thread
// is running; the handler's own teardown has its bound beside it.
constexpr DWORD kModuleBusyWaitMs = 10000;

// Constant-initialised plain members and no destructor: unloading the
// library must do nothing by itself, so only UnInit releases what they own.
// Every call may come from any thread at any moment, DllMain included: one
// set-up wins, a set-up that meets another in progress answers as a second
// one does, and teardown is idempotent.
class ModuleState {
 public:
  // InitCrashModule's answer: kInitialised, kAlreadyInitialised or kRejected.
  int Init(int32_t pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
           const wchar_t* dmpdir);
  // Tears down what Init set up; nothing when not initialised.
  void UnInit();

  bool initialised() const { return installed_ != nullptr; }
  CrashHandler* handler() const;
  const ClientInfoEntry* info_entries() const;
  int32_t info_count() const { return installed_ != nullptr ? kClientInfoCount : 0; }

 private:
  struct Installation;

  SRWLOCK lock_ = SRWLOCK_INIT;
  Installation* installed_ = nullptr;
};

// The one the exports act on.
ModuleState& ProcessModule();

}  // namespace crash
