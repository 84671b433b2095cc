// What a process holds, counted the ways that work under Wine
// (GetProcessHandleCount and the private-bytes counter always read 0 there):
// the system-wide handle table filtered by process, the toolhelp thread
// list, and a walk of this process's address space.
#pragma once

#include <windows.h>

namespace crash {
namespace test {

// Handles held by process `process_id`; -1 when the table cannot be read.
long CountHandlesOf(DWORD process_id);
// Threads of process `process_id`; -1 when they cannot be listed.
long CountThreadsOf(DWORD process_id);
// Bytes of this process's address space that are reserved or committed.
unsigned long long OwnReservedBytes();

struct Usage {
  long handles;
  long threads;
  unsigned long long reserved;
};

Usage MeasureOwnUsage();

}  // namespace test
}  // namespace crash
