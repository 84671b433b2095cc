// What a host that loads plugin_dll.dll and the plugin agree on: the
// environment variables through which the host hands the plugin the five
// values before it loads it, and the plugin's one export.
#pragma once

namespace plugin_dll {

constexpr wchar_t kLibraryName[] = L"plugin_dll.dll";

// The five values of InitCrashModule. CMD and PARA are passed as null when
// their variable is not set.
constexpr wchar_t kPidVariable[] = L"CRASH_PLUGIN_PID";
constexpr wchar_t kVidVariable[] = L"CRASH_PLUGIN_VID";
constexpr wchar_t kCmdVariable[] = L"CRASH_PLUGIN_CMD";
constexpr wchar_t kParaVariable[] = L"CRASH_PLUGIN_PARA";
constexpr wchar_t kDmpDirVariable[] = L"CRASH_PLUGIN_DMPDIR";
// When set, DLL_PROCESS_ATTACH sets up and tears down at once, so that the
// teardown meets a handler thread that could not start yet.
constexpr wchar_t kCycleInAttachVariable[] = L"CRASH_PLUGIN_CYCLE_IN_ATTACH";

// int __cdecl PluginSetUp(unsigned* setup_ms): InitCrashModule's result in
// DLL_PROCESS_ATTACH, and how long the call took there.
constexpr char kSetUpExport[] = "PluginSetUp";
using PluginSetUpFn = int(__cdecl*)(unsigned* setup_ms);

}  // namespace plugin_dll
