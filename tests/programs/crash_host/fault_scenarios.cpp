/*
 * Prepares difficult surroundings and then makes one or more threads report their id and fault on
 * purpose. Helper threads signal through a counter, an event or a dump file that the surroundings
 * are ready, and the waits for these signals are bounded by kSetupWaitMs. The crowd, the churn
 * counter and the dump pattern have static storage, because helper threads go on using them when a
 * scenario returns early on a failed setup. EarlyFault is split in two calls, so that a caller can
 * initialise the module between Start and Release.
 */
#include "fault_scenarios.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "crash_host_protocol.h"
#include "host_report.h"

#if defined(CRASH_HOST_LINKED)
#include "handler/crash_handler.h"
#include "module/module_state.h"
#endif

namespace crash_host {
namespace {

using crash::UniqueHandle;
using crash::provoke::Fault;

// Enough rounds that every allocating thread is well inside its loop.
constexpr long kChurnRoundsBeforeFault = 20000;
constexpr DWORD kPollMs = 1;
// Lets the last thread to park reach its wait.
constexpr DWORD kLastParkMs = 20;

// A group of threads. They end only with the process, so WaitForAll never
// returns normally.
class Threads {
 public:
  // The thread gets `argument` as a bare pointer, so what it points to must outlive the thread. A
  // false return leaves the threads started earlier running.
  bool Start(LPTHREAD_START_ROUTINE entry, void* argument) {
    UniqueHandle thread(CreateThread(nullptr, 0, entry, argument, 0, nullptr));
    if (!thread) return false;
    threads_.push_back(std::move(thread));
    return true;
  }
  // The handles are only borrowed for the wait. The group must hold between 1 and
  // MAXIMUM_WAIT_OBJECTS threads; outside that range the wait fails at once and this returns while
  // the threads still run.
  void WaitForAll() const {
    std::vector<HANDLE> handles;
    for (const UniqueHandle& thread : threads_) handles.push_back(thread.Get());
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
  }

 private:
  std::vector<UniqueHandle> threads_;
};

// Polls until `counter` reaches `target`, or gives up after more than kSetupWaitMs. The unsigned
// subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it gives 32 ms.
bool WaitUntil(volatile LONG& counter, LONG target) {
  const DWORD start = GetTickCount();
  while (counter < target) {
    if (GetTickCount() - start > kSetupWaitMs) return false;
    Sleep(kPollMs);
  }
  return true;
}

// The process id keeps hosts that run side by side apart. The blocking DLL builds its event names
// the same way, so both sides must keep the same format.
std::wstring WithProcessId(const wchar_t* prefix) {
  return prefix + std::to_wstring(GetCurrentProcessId());
}

DWORD WINAPI FaultNow(LPVOID) {
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return 0;
}

// Threads that fault together. Each parks first; the main thread lets them
// go once all are parked.
struct Crowd {
  Release release = Release::kEvent;
  Fault fault = Fault::kAccessViolation;
  HANDLE go = nullptr;  // manual-reset; for kNamedEvent each thread opens it by name
  wchar_t go_name[64] = {};
  volatile LONG parked = 0;
  volatile LONG released = 0;
};

DWORD WINAPI CrowdMember(LPVOID parameter) {
  Crowd& crowd = *static_cast<Crowd*>(parameter);
  // Reported before parking, so that no file write comes between the release and the fault and
  // spreads the threads out.
  ReportCrashThread();
  HANDLE go = crowd.go;
  UniqueHandle named;
  if (crowd.release == Release::kNamedEvent) {
    named.Reset(OpenEventW(SYNCHRONIZE, FALSE, crowd.go_name));
    // This thread never counts as parked, so FaultTogether runs into its time limit and returns
    // kExitSetupFailed.
    if (!named) return 1;
    go = named.Get();
  }
  // Counted just before the wait, so a full count does not prove that the last thread is waiting
  // already. A late one still gets through, since the event and the flag both stay set.
  InterlockedIncrement(&crowd.parked);
  if (crowd.release == Release::kSpin) {
    while (crowd.released == 0) YieldProcessor();
  } else {
    WaitForSingleObject(go, INFINITE);
  }
  crash::provoke::Provoke(crowd.fault);
  return 0;
}

volatile LONG churn_rounds = 0;

// Allocates and frees through every allocator a host uses, without pause.
DWORD WINAPI ChurnHeap(LPVOID parameter) {
  // The argument is a thread number, not an address; it gives each churner its own sequence of
  // sizes.
  unsigned seed = static_cast<unsigned>(reinterpret_cast<uintptr_t>(parameter));
  HANDLE heap = GetProcessHeap();
  for (;;) {
    seed = seed * 1103515245u + 12345u;
    // Sizes run from 16 to 4111. Seed 1 becomes 1103527590, whose upper half is 16838; modulo 4096
    // that is 454, so size is 470. The other requests are then 940 bytes, 236 chars and a string
    // of 170 units.
    size_t size = 16 + (seed >> 16) % 4096;
    void* a = std::malloc(size);
    void* b = HeapAlloc(heap, 0, size * 2);
    char* c = new (std::nothrow) char[size / 2 + 1];
    std::wstring* text = new (std::nothrow) std::wstring(size % 300, L'x');
    if (a != nullptr) static_cast<volatile char*>(a)[0] = 1;
    delete text;
    delete[] c;
    if (b != nullptr) HeapFree(heap, 0, b);
    std::free(a);
    InterlockedIncrement(&churn_rounds);
  }
}

DWORD WINAPI LoadBlockingLibrary(LPVOID parameter) {
  LoadLibraryW(static_cast<const LoaderLock*>(parameter)->dll.c_str());
  return 0;
}

// Its creation is what matters: it makes the loader send DLL_THREAD_ATTACH to the DLL loaded
// before.
DWORD WINAPI ReturnAtOnce(LPVOID) { return 0; }

std::wstring dump_file_pattern;

// Any match counts, so a dump left in the directory from an earlier run would end the wait too
// soon.
bool DumpFileExists() {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(dump_file_pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

DWORD WINAPI FaultOnceDumpFileExists(LPVOID) {
  // The file is created before the writer starts: from then on, the first
  // fault is being dumped.
  const DWORD start = GetTickCount();
  while (!DumpFileExists()) {
    if (GetTickCount() - start > kSetupWaitMs) return 1;
    YieldProcessor();
  }
  Report(kDumpSeen, "1");
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return 0;
}

DWORD WINAPI FaultAfterEvent(LPVOID parameter) {
  WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return 0;
}

}  // namespace

unsigned long FaultTogether(int threads, Release release, Fault fault) {
  // Static, since members keep a pointer to it even after an early return from here.
  static Crowd crowd;
  crowd.release = release;
  crowd.fault = fault;
  std::swprintf(crowd.go_name, 64, L"Local\\crash_host_go_%lu", GetCurrentProcessId());
  // Manual-reset, so that one SetEvent frees every waiting member and the event stays set for
  // latecomers.
  UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE,
                               release == Release::kNamedEvent ? crowd.go_name : nullptr));
  if (!go) return kExitSetupFailed;
  crowd.go = go.Get();
  Threads members;
  for (int i = 0; i < threads; ++i) {
    if (!members.Start(CrowdMember, &crowd)) return kExitSetupFailed;
  }
  if (!WaitUntil(crowd.parked, threads)) return kExitSetupFailed;
  Sleep(kLastParkMs);
  // Flag and event are both set whatever the release kind: spinning members watch only the flag,
  // the others only the event.
  InterlockedExchange(&crowd.released, 1);
  SetEvent(crowd.go);
  members.WaitForAll();
  return kExitSurvived;
}

unsigned long FaultWhileHeapChurns(int threads) {
  Threads churners;
  for (int i = 0; i < threads; ++i) {
    if (!churners.Start(ChurnHeap, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1))))
      return kExitSetupFailed;
  }
  // The count is the sum over all churners: with 4 threads it means about 5000 rounds each on
  // average.
  if (!WaitUntil(churn_rounds, kChurnRoundsBeforeFault)) return kExitSetupFailed;
  ReportNumber(kChurnRounds, static_cast<unsigned long>(churn_rounds), false);
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return kExitSurvived;
}

unsigned long FaultWhileLoaderLockHeld(const LoaderLock& loader) {
  if (loader.dll.empty()) return kExitUsage;
  // Must exist before the DLL loads, because the DLL only opens it by name and could not signal
  // otherwise.
  UniqueHandle blocked(
      CreateEventW(nullptr, TRUE, FALSE, WithProcessId(kLoaderBlockedEvent).c_str()));
  if (!blocked) return kExitSetupFailed;
  // The DLL reads where and how long to block from the process's environment.
  if (loader.block_on_thread && !SetEnvironmentVariableW(kLoaderBlockOnThreadVariable, L"1"))
    return kExitSetupFailed;
  if (!loader.hold_ms.empty() &&
      !SetEnvironmentVariableW(kLoaderHoldVariable, loader.hold_ms.c_str()))
    return kExitSetupFailed;
  Threads threads;
  if (loader.block_on_thread) {
    // Loaded here, it blocks in the attach of the next thread created.
    if (LoadLibraryW(loader.dll.c_str()) == nullptr) return kExitNoLibrary;
    if (!threads.Start(ReturnAtOnce, nullptr)) return kExitSetupFailed;
  } else {
    // The worker reads `loader` through this pointer, so the caller's object must stay alive while
    // the library loads.
    if (!threads.Start(LoadBlockingLibrary, const_cast<LoaderLock*>(&loader)))
      return kExitSetupFailed;
  }
  if (WaitForSingleObject(blocked.Get(), kSetupWaitMs) != WAIT_OBJECT_0) return kExitLoaderTimeout;
  Report(kLoaderBlocked, "1");
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return kExitSurvived;
}

unsigned long FaultDuringDump(const std::wstring& dmpdir) {
  // Set before any thread starts, as the watcher reads it without a lock.
  dump_file_pattern = dmpdir + L"\\*.dmp";
  Threads threads;
  // The watcher starts first, so that a failure to create it is noticed before anything has
  // faulted.
  if (!threads.Start(FaultOnceDumpFileExists, nullptr)) return kExitSetupFailed;
  if (!threads.Start(FaultNow, nullptr)) return kExitSetupFailed;
  threads.WaitForAll();
  return kExitSurvived;
}

bool EarlyFault::Start() {
  go_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!go_) return false;
  // The thread gets the raw event handle, so this object must stay alive, with go_ open, until the
  // thread has passed its wait.
  thread_.Reset(CreateThread(nullptr, 0, FaultAfterEvent, go_.Get(), 0, nullptr));
  return static_cast<bool>(thread_);
}

unsigned long EarlyFault::Release() {
  // Without a thread, because Start failed or was not called, there is nothing to release.
  if (!thread_) return kExitSetupFailed;
  SetEvent(go_.Get());
  WaitForSingleObject(thread_.Get(), INFINITE);
  return kExitSurvived;
}

#if defined(CRASH_HOST_LINKED)
namespace {

// Runs inside the handling of the main thread's fault and reports again before faulting itself, so
// the report gets a second crash thread line.
bool FaultBeforeDump(void*, EXCEPTION_POINTERS*, const crash::AssertionInfo*) {
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return true;
}

bool FaultAfterDump(const wchar_t*, const wchar_t*, void*, EXCEPTION_POINTERS*,
                    const crash::AssertionInfo*, bool) {
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return true;
}

}  // namespace

unsigned long FaultInDumpCallback(bool before_dump) {
  crash::CrashHandler* handler = crash::ProcessModule().handler();
  if (handler == nullptr) return kExitSetupFailed;
  // Only one of the two callbacks is installed and the other is passed as null, so the second
  // fault comes from the chosen side of the dump.
  if (before_dump) {
    handler->SetDumpCallbacks(FaultBeforeDump, nullptr, nullptr);
  } else {
    handler->SetDumpCallbacks(nullptr, FaultAfterDump, nullptr);
  }
  ReportCrashThread();
  crash::provoke::AccessViolation();
  return kExitSurvived;
}
#endif

}  // namespace crash_host
