// A plugin as many hosts load them: a DLL that sets crash handling up in
// its DLL_PROCESS_ATTACH and tears it down in its DLL_PROCESS_DETACH, both
// with the loader lock held. It links crash_module.dll, so the loader brings
// the module in first. The five values come from the host's environment
// (plugin_protocol.h).
#include <windows.h>

#include "crash_module.h"
#include "plugin_protocol.h"

namespace {

constexpr DWORD kValueUnits = 512;

struct Values {
  wchar_t pid[32] = {};
  wchar_t vid[kValueUnits] = {};
  wchar_t cmd[kValueUnits] = {};
  wchar_t para[kValueUnits] = {};
  wchar_t dmpdir[kValueUnits] = {};
  bool has_cmd = false;
  bool has_para = false;
};

// Only kernel32 here: this runs inside DllMain.
bool Read(const wchar_t* name, wchar_t* out, DWORD units) {
  const DWORD length = GetEnvironmentVariableW(name, out, units);
  return length != 0 && length < units;
}

int set_up_result = -2;
unsigned set_up_ms = 0;
bool set_up = false;

void SetUp() {
  static Values values;
  Read(plugin_dll::kPidVariable, values.pid, 32);
  Read(plugin_dll::kVidVariable, values.vid, kValueUnits);
  values.has_cmd = Read(plugin_dll::kCmdVariable, values.cmd, kValueUnits);
  values.has_para = Read(plugin_dll::kParaVariable, values.para, kValueUnits);
  Read(plugin_dll::kDmpDirVariable, values.dmpdir, kValueUnits);
  int pid = 0;
  for (const wchar_t* digit = values.pid; *digit >= L'0' && *digit <= L'9'; ++digit) {
    pid = pid * 10 + (*digit - L'0');
  }
  const ULONGLONG start = GetTickCount64();
  set_up_result = InitCrashModule(pid, values.vid, values.has_cmd ? values.cmd : nullptr,
                                  values.has_para ? values.para : nullptr, values.dmpdir);
  set_up_ms = static_cast<unsigned>(GetTickCount64() - start);
  set_up = set_up_result == 0;
}

void TearDown() {
  if (!set_up) return;
  UnInitCrashModule();
  set_up = false;
}

}  // namespace

extern "C" __declspec(dllexport) int __cdecl PluginSetUp(unsigned* setup_ms) {
  if (setup_ms != nullptr) *setup_ms = set_up_ms;
  return set_up_result;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetUp();
    wchar_t flag[4];
    if (GetEnvironmentVariableW(plugin_dll::kCycleInAttachVariable, flag, 4) != 0) TearDown();
  }
  if (reason == DLL_PROCESS_DETACH) TearDown();
  return TRUE;
}
