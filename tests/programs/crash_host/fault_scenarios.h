// The crash host's faults in hard surroundings: many threads at one moment,
// a heap in use, a loader lock held, a second fault during the dump, a
// thread older than the module, the handler's own callbacks. Each returns
// the host's exit code when the fault did not end the process.
#pragma once

#include <windows.h>

#include <string>

#include "crash_provocations.h"
#include "host_options.h"
#include "win/win.h"

namespace crash_host {

// Longer than any test takes to start its hosts, shorter than its bound on
// a host's run.
constexpr DWORD kSetupWaitMs = 30000;
// One WaitForMultipleObjects over the faulting threads.
constexpr int kMaxFaultingThreads = MAXIMUM_WAIT_OBJECTS;

// How the threads of FaultTogether are let go at one moment.
enum class Release { kEvent, kNamedEvent, kSpin };

constexpr host_options::NamedValue<Release> kReleases[] = {
    {L"event", Release::kEvent},
    {L"named", Release::kNamedEvent},
    {L"spin", Release::kSpin},
};

// `threads` threads park, then all provoke `fault` together.
unsigned long FaultTogether(int threads, Release release, crash::provoke::Fault fault);

// The main thread faults while `threads` threads allocate without pause.
unsigned long FaultWhileHeapChurns(int threads);

// What loader_lock_dll is told: where it blocks (in the attach of the
// process, on a worker's LoadLibrary; or in the attach of the next thread)
// and how long (empty: the DLL's own bound).
struct LoaderLock {
  std::wstring dll;
  bool block_on_thread = false;
  std::wstring hold_ms;
};

// A thread of the host sits inside the DLL's DllMain, so that it holds the
// loader lock, while the main thread faults.
unsigned long FaultWhileLoaderLockHeld(const LoaderLock& loader);

// One thread faults; another faults as soon as the first one's dump file
// exists in `dmpdir`, that is while the writer is filling it.
unsigned long FaultDuringDump(const std::wstring& dmpdir);

// A thread started before the module is initialised, waiting to fault.
class EarlyFault {
 public:
  bool Start();
  // Lets the thread fault, and waits.
  unsigned long Release();

 private:
  crash::UniqueHandle go_;
  crash::UniqueHandle thread_;
};

#if defined(CRASH_HOST_LINKED)
// The main thread faults, and the handler's callback before the dump (or
// after it) faults in turn.
unsigned long FaultInDumpCallback(bool before_dump);
#endif

}  // namespace crash_host
