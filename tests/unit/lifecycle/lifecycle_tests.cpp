// Repeated initialisation and teardown leave the process as the first cycle
// left it: no handle, thread or address space grows with the cycles.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <vector>

#include "crash_module.h"

namespace {

// GetProcessHandleCount is always 0 under Wine; the system-wide handle
// table filtered by this process is what counts here.
struct SystemHandleEntry {
  // The buffer filled by the system is read through this struct, so the order and width of the
  // fields must match the system's layout.
  USHORT process_id;
  USHORT creator_back_trace_index;
  UCHAR object_type_index;
  UCHAR handle_attributes;
  USHORT handle_value;
  PVOID object;
  ULONG granted_access;
};
struct SystemHandleInformation {
  // The array is declared with one element but runs on for count entries in the same buffer.
  ULONG count;
  SystemHandleEntry handles[1];
};
using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemHandleInformationClass = 16;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// Gives -1 when the table cannot be read, which the test's check for a positive count turns into a
// failure.
long CountOwnHandles() {
  auto query = reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return -1;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    LONG status = query(kSystemHandleInformationClass, buffer.data(),
                        static_cast<ULONG>(buffer.size()), &needed);
    // The size needed is not known beforehand and can change between calls, so the buffer doubles
    // from 64 KiB until the table fits.
    if (status == kStatusInfoLengthMismatch) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != 0) return -1;
    break;
  }
  const auto* info = reinterpret_cast<const SystemHandleInformation*>(buffer.data());
  // Table entries hold only 16 bits of the process id, so the own id is cut to the same width
  // before comparing.
  const USHORT self = static_cast<USHORT>(GetCurrentProcessId());
  long count = 0;
  for (ULONG i = 0; i < info->count; ++i) {
    if (info->handles[i].process_id == self) ++count;
  }
  return count;
}

long CountOwnThreads() {
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // in the loop.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry = {};
  // Thread32First fails unless the size is set first.
  entry.dwSize = sizeof(entry);
  long count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// Walks the address space region by region from null and adds up all that is not free, reserved
// and committed alike. VirtualQuery fails beyond the last user address, which ends the walk.
unsigned long long ReservedBytes() {
  unsigned long long total = 0;
  const char* address = nullptr;
  MEMORY_BASIC_INFORMATION region;
  while (VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
    if (region.State != MEM_FREE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // Stops if the end of a region wraps round to a low address, which would otherwise restart the
    // walk.
    if (next <= address) break;
    address = next;
  }
  return total;
}

struct Usage {
  long handles;
  long threads;
  unsigned long long reserved;
};

Usage Measure() { return {CountOwnHandles(), CountOwnThreads(), ReservedBytes()}; }

// A failed ASSERT leaves only this function, so the caller has to look at HasFatalFailure to stop.
void Cycle(const wchar_t* dir) {
  ASSERT_EQ(InitCrashModule(42, L"1.0", L"C:\\none.exe", L"", dir), 0);
  ASSERT_EQ(UnInitCrashModule(), 0);
}

TEST(Lifecycle, AThousandCyclesLeaveHandlesThreadsAndAddressSpaceAsTheFirst) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  // The baseline is taken after one full cycle, so what is set up once and kept does not count as
  // growth.
  Cycle(dir);
  const Usage first = Measure();
  ASSERT_GT(first.handles, 0) << "the handle table cannot be read here";
  ASSERT_GT(first.threads, 0);
  // Starting at 1 makes 999 further cycles, 1000 with the first.
  for (int i = 1; i < 1000; ++i) {
    Cycle(dir);
    if (HasFatalFailure()) return;
  }
  const Usage last = Measure();
  std::printf("after cycle 1: %ld handles, %ld threads, %llu KiB reserved\n", first.handles,
              first.threads, first.reserved / 1024);
  std::printf("after cycle 1000: %ld handles, %ld threads, %llu KiB reserved\n", last.handles,
              last.threads, last.reserved / 1024);
  EXPECT_EQ(last.handles, first.handles);
  EXPECT_EQ(last.threads, first.threads);
  // A thread's stack alone is a mebibyte: a leak of one per cycle would show
  // as a gigabyte. The allowance is for the heap's own growth.
  EXPECT_LE(last.reserved, first.reserved + 1024 * 1024);
}

}  // namespace
