// Which peer on the pipe a side talks to: one account policy for both ends.
#pragma once

#include <windows.h>

namespace crash {

// The account (user SID) a process runs under, held in place: a TOKEN_USER
// with room for the largest SID, so that no allocation is needed.
struct ProcessAccount {
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid; }
};

// The account of `process` (opened with PROCESS_QUERY_INFORMATION or
// PROCESS_QUERY_LIMITED_INFORMATION); false when its token cannot be read.
bool QueryProcessAccount(HANDLE process, ProcessAccount& out);

enum class PeerRole {
  // A client hands its memory's addresses to the pipe server and closes the
  // handles it names: the same account or LocalSystem, since anyone can
  // create a pipe of that name first.
  kServer,
  // The server starts the program a client's table names, so it serves
  // only clients of its own account.
  kClient,
};

// Whether a peer running as `peer`, in `role`, is accepted by a side
// running as `own`. Null or malformed SIDs are never accepted.
bool IsAcceptedPeerAccount(PSID peer, PSID own, PeerRole role);

}  // namespace crash
