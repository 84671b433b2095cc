// What the reliability tests and stress_host agree on: the host's own exit
// codes, the keys of its report file (one "key=value" line each, UTF-8) and
// the names of the kernel objects it shares with loader_lock_dll.
#pragma once

namespace stress_host {

// Exit codes of the host itself; a crash ends it with the exception's code.
constexpr unsigned long kExitUsage = 0x50;
constexpr unsigned long kExitNoLibrary = 0x51;
constexpr unsigned long kExitNoExports = 0x52;
constexpr unsigned long kExitInitFailed = 0x53;     // an InitCrashModule did not return 0
constexpr unsigned long kExitSurvived = 0x54;       // the fault did not end the process
constexpr unsigned long kExitSetupFailed = 0x55;    // preparing the fault failed
constexpr unsigned long kExitNeedsLinked = 0x56;    // the scenario needs stress_host_linked
constexpr unsigned long kExitLoaderTimeout = 0x57;  // the loader DLL never blocked

// Report keys.
constexpr char kInitResult[] = "init";               // each InitCrashModule's result, in order
constexpr char kMainThread[] = "main_thread";        // id of the host's main thread
constexpr char kCrashThread[] = "crash_thread";      // id of every thread about to fault
constexpr char kPriorFilter[] = "prior_filter";      // code seen by the host's own filter
constexpr char kLoaderBlocked[] = "loader_blocked";  // 1: a thread holds the loader lock
constexpr char kChurnRounds[] = "churn_rounds";      // allocation rounds done before the fault
constexpr char kDumpSeen[] = "dump_seen";            // 1: the second fault waited for the dump file

// Objects shared with loader_lock_dll, each followed by the host's process id
// in decimal: the DLL sets the first once its DllMain is blocked and waits for
// the second, which nobody sets (the process dies with it held).
constexpr wchar_t kLoaderBlockedEvent[] = L"Local\\stress_loader_blocked_";
constexpr wchar_t kLoaderReleaseEvent[] = L"Local\\stress_loader_release_";
// Present (any value) in the host's environment: the DLL blocks in its first
// DLL_THREAD_ATTACH instead of its DLL_PROCESS_ATTACH.
constexpr wchar_t kLoaderBlockOnThreadVariable[] = L"STRESS_LOADER_BLOCK_ON_THREAD";
// How long the DLL holds the loader lock, in decimal milliseconds; without
// it, a bound that keeps a host nobody killed from lingering for ever.
constexpr wchar_t kLoaderHoldVariable[] = L"STRESS_LOADER_HOLD_MS";
constexpr unsigned long kLoaderHoldMs = 120000;

// The counting reporter appends one line per run to the record path plus
// this suffix, so that a test sees how often it was started.
constexpr wchar_t kRunsSuffix[] = L".runs";

}  // namespace stress_host
