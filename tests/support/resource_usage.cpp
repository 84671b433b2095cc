#include "resource_usage.h"

#include <tlhelp32.h>

#include <vector>

#include "win/win.h"

namespace crash {
namespace test {
namespace {

// GetProcessHandleCount is always 0 under Wine; the system-wide handle
// table, filtered by process, is what counts.
struct SystemHandleEntry {
  USHORT process_id;
  USHORT creator_back_trace_index;
  UCHAR object_type_index;
  UCHAR handle_attributes;
  USHORT handle_value;
  PVOID object;
  ULONG granted_access;
};
struct SystemHandleTable {
  ULONG count;
  SystemHandleEntry handles[1];
};
using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemHandleInformationClass = 16;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

}  // namespace

long CountHandlesOf(DWORD process_id) {
  auto query = reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return -1;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    const LONG status = query(kSystemHandleInformationClass, buffer.data(),
                              static_cast<ULONG>(buffer.size()), &needed);
    if (status == kStatusInfoLengthMismatch) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != 0) return -1;
    break;
  }
  const auto* table = reinterpret_cast<const SystemHandleTable*>(buffer.data());
  const USHORT owner = static_cast<USHORT>(process_id);
  long count = 0;
  for (ULONG i = 0; i < table->count; ++i) {
    if (table->handles[i].process_id == owner) ++count;
  }
  return count;
}

long CountThreadsOf(DWORD process_id) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return -1;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  long count = 0;
  for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
       more = Thread32Next(snapshot.Get(), &entry)) {
    if (entry.th32OwnerProcessID == process_id) ++count;
  }
  return count;
}

unsigned long long OwnReservedBytes() {
  unsigned long long total = 0;
  const char* address = nullptr;
  MEMORY_BASIC_INFORMATION region;
  while (VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
    if (region.State != MEM_FREE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return total;
}

Usage MeasureOwnUsage() {
  return {CountHandlesOf(GetCurrentProcessId()), CountThreadsOf(GetCurrentProcessId()),
          OwnReservedBytes()};
}

}  // namespace test
}  // namespace crash
