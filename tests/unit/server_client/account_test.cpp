// Whom the client trusts as its server, and whom the server serves: pure
// decisions on two accounts. Under Wine every process runs as one user, so
// only these tests reach the refusals.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include "server_client/server_client.h"

namespace crash {
namespace {

class Sid {
 public:
  explicit Sid(const wchar_t* text) { ConvertStringSidToSidW(text, &sid_); }
  ~Sid() { LocalFree(sid_); }
  Sid(const Sid&) = delete;
  Sid& operator=(const Sid&) = delete;
  PSID get() const { return sid_; }

 private:
  PSID sid_ = nullptr;
};

constexpr wchar_t kUser[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr wchar_t kOtherUser[] = L"S-1-5-21-1004336348-1177238915-682003330-1002";
constexpr wchar_t kLocalSystem[] = L"S-1-5-18";
constexpr wchar_t kLocalService[] = L"S-1-5-19";
constexpr wchar_t kNetworkService[] = L"S-1-5-20";
constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";
constexpr wchar_t kEveryone[] = L"S-1-1-0";

struct AccountCase {
  const wchar_t* peer;
  const wchar_t* own;
  bool trusted_as_server;
  bool served_as_client;
};

TEST(Accounts, ServerOfTheSameAccountOrSystemIsTrustedClientOnlyOfTheSameAccount) {
  const AccountCase cases[] = {
      {kUser, kUser, true, true},
      {kLocalSystem, kUser, true, false},
      {kLocalSystem, kLocalSystem, true, true},
      {kOtherUser, kUser, false, false},
      {kLocalService, kUser, false, false},
      {kNetworkService, kUser, false, false},
      {kAdministrators, kUser, false, false},
      {kEveryone, kUser, false, false},
      {kUser, kLocalSystem, false, false},
  };
  for (const AccountCase& c : cases) {
    Sid peer(c.peer);
    Sid own(c.own);
    ASSERT_NE(peer.get(), nullptr);
    ASSERT_NE(own.get(), nullptr);
    EXPECT_EQ(IsAcceptedPeerAccount(peer.get(), own.get(), PeerRole::kServer), c.trusted_as_server)
        << "server " << testing::PrintToString(std::wstring(c.peer));
    EXPECT_EQ(IsAcceptedPeerAccount(peer.get(), own.get(), PeerRole::kClient), c.served_as_client)
        << "client " << testing::PrintToString(std::wstring(c.peer));
  }
}

TEST(Accounts, AMissingOrMalformedAccountIsNeverTrusted) {
  Sid user(kUser);
  unsigned char malformed[SECURITY_MAX_SID_SIZE] = {9, 200};
  EXPECT_FALSE(IsAcceptedPeerAccount(nullptr, user.get(), PeerRole::kServer));
  EXPECT_FALSE(IsAcceptedPeerAccount(user.get(), nullptr, PeerRole::kServer));
  EXPECT_FALSE(IsAcceptedPeerAccount(malformed, user.get(), PeerRole::kServer));
  EXPECT_FALSE(IsAcceptedPeerAccount(nullptr, user.get(), PeerRole::kClient));
  EXPECT_FALSE(IsAcceptedPeerAccount(malformed, malformed, PeerRole::kClient));
}

TEST(Accounts, ThisProcessRunsUnderAnAccountItTrusts) {
  ProcessAccount own;
  ASSERT_TRUE(QueryProcessAccount(GetCurrentProcess(), own));
  EXPECT_TRUE(IsAcceptedPeerAccount(own.sid(), own.sid(), PeerRole::kServer));
  EXPECT_TRUE(IsAcceptedPeerAccount(own.sid(), own.sid(), PeerRole::kClient));
}

}  // namespace
}  // namespace crash
