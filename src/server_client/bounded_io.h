// Overlapped pipe I/O with a bound, for both halves of the protocol. No
// helper thread is involved, so it also works where no thread can start or
// end: under the loader lock, in a DllMain.
#pragma once

#include <windows.h>

#include "server_client/wire.h"

namespace crash {

// Each returns 0 when the whole operation finished, and otherwise the
// error: WAIT_TIMEOUT when `timeout_ms` ran out (or `stop`, when given, was
// set) first. An operation that did not finish in time is cancelled and
// waited for, since its OVERLAPPED lives on the caller's stack; one that
// finished while it was being cancelled counts as finished. `bytes` is what
// was transferred. The handle must be open for overlapped I/O.
DWORD ReadWithin(HANDLE file, void* out, DWORD size, DWORD& bytes, DWORD timeout_ms,
                 HANDLE stop = nullptr);
DWORD WriteWithin(HANDLE file, const void* data, DWORD size, DWORD& bytes, DWORD timeout_ms,
                  HANDLE stop = nullptr);
// One whole protocol message, for either half: true only when every byte
// of it went within `timeout_ms`.
bool WriteMessageWithin(HANDLE pipe, const PipeMessage& message, DWORD timeout_ms);
// The server's side: waits for a client on a listening instance.
DWORD ConnectWithin(HANDLE pipe, DWORD timeout_ms, HANDLE stop = nullptr);

}  // namespace crash
