// What the end-to-end tests and the crash hosts agree on: the hosts' exit
// codes and the keys of the report file a host writes (one "key=value" line
// each, UTF-8) when it is given --report PATH.
#pragma once

namespace crash_host {

// Exit codes of the host itself; a crash ends it with the exception's code.
constexpr unsigned long kExitFinished = 0x600D;  // --crash none ran to its end
constexpr unsigned long kExitUsage = 0x40;
constexpr unsigned long kExitNoLibrary = 0x41;
constexpr unsigned long kExitNoExports = 0x42;
constexpr unsigned long kExitInitFailed = 0x43;   // InitCrashModule did not return 0
constexpr unsigned long kExitSurvived = 0x44;     // the fault did not end the process
constexpr unsigned long kExitNeedsLinked = 0x45;  // the kind needs crash_host_linked
constexpr unsigned long kExitNoHook = 0x46;       // the runtime hook was not installed
constexpr unsigned long kExitSetupFailed = 0x47;  // preparing the fault failed
constexpr unsigned long kExitNoWaitEvent = 0x48;  // --wait-event: missing, or never set
constexpr unsigned long kExitHooksBack = 0x4B;    // the pure-call hook returned, hooks in place
constexpr unsigned long kExitHooksWrong = 0x4C;   // it returned, but other hooks were in place

// What precreate-dump-file puts at the dump path before it faults.
constexpr char kPrecreatedBytes[] = "precreated by crash_host: must stay as it is\n";

// Report keys.
constexpr char kInitResult[] = "init";               // InitCrashModule's result
constexpr char kMainThread[] = "main_thread";        // id of the host's main thread
constexpr char kCrashThread[] = "crash_thread";      // id of the thread that faults
constexpr char kPriorFilterCode[] = "prior_filter";  // code seen by the host's own filter
constexpr char kDumpPath[] = "dump_path";            // the handler's fixed dump path
constexpr char kHooks[] = "hooks";                   // what purecall-returns found
constexpr char kMode[] = "mode";                     // the handler's mode (linked host only)
// --plugin: how long the plugin's LoadLibraryW, the InitCrashModule inside
// its DllMain, and its FreeLibrary took, in ms.
constexpr char kPluginLoadMs[] = "plugin_load_ms";
constexpr char kPluginSetUpMs[] = "plugin_setup_ms";
constexpr char kPluginFreeMs[] = "plugin_free_ms";

// Values of kMode.
constexpr char kModeOutOfProcess[] = "out-of-process";
constexpr char kModeInProcess[] = "in-process";

}  // namespace crash_host
