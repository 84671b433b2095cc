// Bounded overlapped I/O.
#include "server_client/bounded_io.h"

#include "win/win.h"

namespace crash {
namespace {

// Every operation gets a fresh OVERLAPPED and event: under Wine a reused
// one can report the previous operation's byte count.
struct FreshOverlapped {
  FreshOverlapped() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    overlapped.hEvent = event.Get();
  }
  UniqueHandle event;
  OVERLAPPED overlapped = {};
};

DWORD Finish(HANDLE file, FreshOverlapped& io, BOOL started, DWORD timeout_ms, DWORD& bytes,
             HANDLE stop) {
  bytes = 0;
  if (started) {
    // Finished at once (a write into the pipe's buffer, a read of a message
    // already there): nothing to wait for.
    return GetOverlappedResult(file, &io.overlapped, &bytes, FALSE) ? 0 : GetLastError();
  }
  if (GetLastError() != ERROR_IO_PENDING) return GetLastError();
  const HANDLE waits[] = {io.event.Get(), stop};
  const DWORD count = stop != nullptr ? 2 : 1;
  if (WaitForMultipleObjects(count, waits, FALSE, timeout_ms) != WAIT_OBJECT_0) {
    CancelIoEx(file, &io.overlapped);
    if (GetOverlappedResult(file, &io.overlapped, &bytes, TRUE)) return 0;
    return WAIT_TIMEOUT;
  }
  if (!GetOverlappedResult(file, &io.overlapped, &bytes, TRUE)) return GetLastError();
  return 0;
}

}  // namespace

DWORD ReadWithin(HANDLE file, void* out, DWORD size, DWORD& bytes, DWORD timeout_ms,
                 HANDLE stop) {
  bytes = 0;
  FreshOverlapped io;
  if (!io.event) return GetLastError();
  const BOOL started = ReadFile(file, out, size, nullptr, &io.overlapped);
  return Finish(file, io, started, timeout_ms, bytes, stop);
}

DWORD WriteWithin(HANDLE file, const void* data, DWORD size, DWORD& bytes, DWORD timeout_ms,
                  HANDLE stop) {
  bytes = 0;
  FreshOverlapped io;
  if (!io.event) return GetLastError();
  const BOOL started = WriteFile(file, data, size, nullptr, &io.overlapped);
  return Finish(file, io, started, timeout_ms, bytes, stop);
}

bool WriteMessageWithin(HANDLE pipe, const PipeMessage& message, DWORD timeout_ms) {
  DWORD written = 0;
  return WriteWithin(pipe, &message, sizeof(message), written, timeout_ms) == 0 &&
         written == sizeof(message);
}

DWORD ConnectWithin(HANDLE pipe, DWORD timeout_ms, HANDLE stop) {
  FreshOverlapped io;
  if (!io.event) return GetLastError();
  if (ConnectNamedPipe(pipe, &io.overlapped)) return 0;
  if (GetLastError() == ERROR_PIPE_CONNECTED) return 0;
  DWORD bytes = 0;
  return Finish(pipe, io, FALSE, timeout_ms, bytes, stop);
}

}  // namespace crash
