// The server's pipe and process I/O: every operation bounded, and every
// wait for a host also ends when the server stops.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "server_client/wire.h"

namespace crash {
namespace server {

// Waits for a host on a listening instance; false when the server stops
// first (`stop` is set) or the connection fails.
bool ConnectInstance(HANDLE pipe, HANDLE stop);

// One whole message of at most 44 bytes within `timeout_ms`; a longer one
// fails the read. (Replies go out through WriteMessageWithin.)
bool ReadMessage(HANDLE pipe, PipeMessage& out, DWORD& bytes, DWORD timeout_ms);

// Reads exactly `size` bytes at an address a client sent; the address may
// be wrong, so the count is checked.
bool ReadClient(HANDLE process, uint32_t address, void* out, size_t size);

// Gives `process` a handle to `source` with `access`; its value there in
// `remote`.
bool DuplicateInto(HANDLE process, HANDLE source, DWORD access, uint32_t& remote);

// Closes a handle that DuplicateInto gave `process`, from the outside.
void CloseInClient(HANDLE process, uint32_t remote);

// Someone already serves the pipe name: under Wine a second "first"
// instance is created without complaint, so the name is looked at before.
bool IsPipeNameServed();

// Whether anyone but the server still holds the object behind `own`: a host
// that tore its registration down has closed its copy, and tells the server
// nothing else. Unknown counts as held.
bool IsHeldElsewhere(HANDLE own);

// The host's exception, read whole into the server's own copies: the
// system's writer would trust whatever it read through the host's pointers,
// and garbage there has brought the server down. The chained record is not
// followed. False when any part cannot be read.
bool ReadCrashDescription(HANDLE process, uint32_t exception_pointers, EXCEPTION_RECORD& record,
                          CONTEXT& context);

}  // namespace server
}  // namespace crash
