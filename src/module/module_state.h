// The module-wide state behind the two exports: the host's values, stored,
// and the handler built from them.
#pragma once

#include <cstdint>

#include "handler/crash_handler.h"
#include "records/client_info.h"
#include "records/client_info_extension.h"

namespace crash {

constexpr int kInitialised = 0;
constexpr int kAlreadyInitialised = 1;
constexpr int kRejected = -1;
constexpr int kUninitialised = 0;

// Constant-initialised plain members and no destructor: unloading the library must do nothing
// by itself, so only UnInit releases what they own.
class ModuleState {
 public:
  // InitCrashModule's answer: kInitialised, kAlreadyInitialised or kRejected.
  int Init(int32_t pid, const wchar_t* vid, const wchar_t* cmd, const wchar_t* para,
           const wchar_t* dmpdir);
  // Tears down what Init set up; nothing when not initialised.
  void UnInit();

  bool initialised() const { return initialised_; }
  CrashHandler* handler() const { return handler_; }
  const ClientInfoEntry* info_entries() const { return info_ != nullptr ? info_->entries : nullptr; }
  int32_t info_count() const { return info_count_; }

 private:
  bool initialised_ = false;
  CrashHandler* handler_ = nullptr;
  // The entries, and the extension after them that leads a crash server to
  // the annotations.
  ClientInfoBlock* info_ = nullptr;
  int32_t info_count_ = 0;
};

// The one the exports act on.
ModuleState& ProcessModule();

}  // namespace crash
