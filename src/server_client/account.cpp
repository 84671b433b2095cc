// The account policy of both ends of the pipe.
#include "server_client/account.h"

#include "win/win.h"

namespace crash {

bool QueryProcessAccount(HANDLE process, ProcessAccount& out) {
  UniqueHandle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, OutParam(token))) return false;
  DWORD needed = 0;
  return GetTokenInformation(token.Get(), TokenUser, out.buffer, sizeof(out.buffer), &needed) &&
         IsValidSid(out.sid());
}

bool IsAcceptedPeerAccount(PSID peer, PSID own, PeerRole role) {
  if (peer == nullptr || own == nullptr) return false;
  if (!IsValidSid(peer) || !IsValidSid(own)) return false;
  if (EqualSid(peer, own)) return true;
  return role == PeerRole::kServer && IsWellKnownSid(peer, WinLocalSystemSid);
}

}  // namespace crash
