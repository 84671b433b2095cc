// What the end-to-end tests and the crash host agree on: the host's exit
// codes, the keys of the report file it writes (one "key=value" line each,
// UTF-8) when it is given --report PATH, and the names of the kernel
// objects it shares with loader_lock_dll.
#pragma once

namespace crash_host {

// Exit codes of the host itself; a crash ends it with the exception's code.
constexpr unsigned long kExitFinished = 0x600D;  // --crash none ran to its end
constexpr unsigned long kExitUsage = 2;
constexpr unsigned long kExitNoLibrary = 0x41;
constexpr unsigned long kExitNoExports = 0x42;
constexpr unsigned long kExitInitFailed = 0x43;   // InitCrashModule did not return 0
constexpr unsigned long kExitSurvived = 0x44;     // the fault did not end the process
constexpr unsigned long kExitNeedsLinked = 0x45;  // the kind needs crash_host_linked
constexpr unsigned long kExitNoHook = 0x46;       // the runtime hook was not installed
constexpr unsigned long kExitSetupFailed = 0x47;  // preparing the fault failed
constexpr unsigned long kExitNoWaitEvent = 0x48;  // --wait-event: missing, or never set
constexpr unsigned long kExitNoRuntime = 0x49;    // --runtime: not loaded, or lacks an export
constexpr unsigned long kExitHooksBack = 0x4B;    // the pure-call hook returned, hooks in place
constexpr unsigned long kExitHooksWrong = 0x4C;   // it returned, but other hooks were in place
constexpr unsigned long kExitAnnotationRefused = 0x4D;  // --annotate or --attach returned -1

// loader-lock: the loader DLL never blocked.
constexpr unsigned long kExitLoaderTimeout = 0x49;

// What precreate-dump-file puts at the dump path before it faults.
constexpr char kPrecreatedBytes[] = "precreated by crash_host: must stay as it is\n";

// annotation-storm: each writer sets kStormKey to one whole value, then to
// the other, and sets and removes kFlickerKey, for ever; the main thread
// faults kStormLeadMs after starting them.
constexpr wchar_t kStormKey[] = L"storm";
constexpr unsigned kStormFirstUnits = 1023;
constexpr wchar_t kStormFirstUnit = L'a';
constexpr unsigned kStormSecondUnits = 700;
constexpr wchar_t kStormSecondUnit = L'b';
constexpr wchar_t kFlickerKey[] = L"flicker";
constexpr wchar_t kFlickerValue[] = L"on";
constexpr unsigned long kStormLeadMs = 50;

// Report keys.
constexpr char kInitResult[] = "init";               // each InitCrashModule's result, in order
constexpr char kMainThread[] = "main_thread";        // id of the host's main thread
constexpr char kCrashThread[] = "crash_thread";      // id of every thread about to fault
constexpr char kPriorFilterCode[] = "prior_filter";  // code seen by the host's own filter
constexpr char kDumpPath[] = "dump_path";            // the handler's fixed dump path
constexpr char kHooks[] = "hooks";                   // what purecall-returns found
constexpr char kMode[] = "mode";                     // the handler's mode (linked host only)
constexpr char kLoaderBlocked[] = "loader_blocked";  // 1: a thread holds the loader lock
constexpr char kChurnRounds[] = "churn_rounds";      // allocation rounds done before the fault
constexpr char kDumpSeen[] = "dump_seen";            // 1: the second fault waited for the dump file
constexpr char kHostHandler[] = "host_handler";      // a handler of the host's own was called
constexpr char kRuntimeResult[] = "runtime_result";  // what a runtime routine returned
// --plugin: how long the plugin's LoadLibraryW, the InitCrashModule inside
// its DllMain, and its FreeLibrary took, in ms.
constexpr char kPluginLoadMs[] = "plugin_load_ms";
constexpr char kPluginSetUpMs[] = "plugin_setup_ms";
constexpr char kPluginFreeMs[] = "plugin_free_ms";

// Values of kMode.
constexpr char kModeOutOfProcess[] = "out-of-process";
constexpr char kModeInProcess[] = "in-process";

// Objects shared with loader_lock_dll, each followed by the host's process id
// in decimal: the DLL sets the first once its DllMain is blocked and waits for
// the second, which nobody sets (the process dies with it held).
constexpr wchar_t kLoaderBlockedEvent[] = L"Local\\crash_host_loader_blocked_";
constexpr wchar_t kLoaderReleaseEvent[] = L"Local\\crash_host_loader_release_";
// Present (any value) in the host's environment: the DLL blocks in its first
// DLL_THREAD_ATTACH instead of its DLL_PROCESS_ATTACH.
constexpr wchar_t kLoaderBlockOnThreadVariable[] = L"CRASH_HOST_LOADER_BLOCK_ON_THREAD";
// How long the DLL holds the loader lock, in decimal milliseconds; without
// it, a bound that keeps a host nobody killed from lingering for ever.
constexpr wchar_t kLoaderHoldVariable[] = L"CRASH_HOST_LOADER_HOLD_MS";
constexpr unsigned long kLoaderHoldMs = 120000;

}  // namespace crash_host
