// Generated replies from a server the test plays: random bytes of random
// length, and well-formed replies with one field spoiled. The client
// registers exactly with the replies that hand it three live, distinct
// handles of its own (distinct also with their two tag bits masked), closes those (and only those) when it goes, and
// leaves every other handle of the process as it was.
#include <winternl.h>

#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "pipe_fixtures.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr char kCountVariable[] = "CRASH_STRESS_REPLIES";
constexpr char kSeedVariable[] = "CRASH_STRESS_REPLY_SEED";
// Keeps the test well under half a minute here; the variable asks for more.
constexpr unsigned long kDefaultReplies = 3000;
constexpr DWORD kServeMs = 10000;
constexpr size_t kMaxReplyBytes = 100;
constexpr int kSentinels = 8;
constexpr uint32_t kTopBit = 0x80000000;

uint32_t Value(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

HANDLE FromValue(uint32_t value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }

bool IsOpen(uint32_t value) {
  DWORD flags = 0;
  return GetHandleInformation(FromValue(value), &flags) != FALSE;
}

// The kernel name of the object behind a handle: tells a sentinel from
// another object that took its value after a close.
std::wstring ObjectName(uint32_t value) {
  using NtQueryObjectFn = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<NtQueryObjectFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  constexpr int kObjectNameInformation = 1;
  alignas(UNICODE_STRING) unsigned char buffer[1024] = {};
  if (query == nullptr ||
      query(FromValue(value), kObjectNameInformation, buffer, sizeof(buffer), nullptr) != 0) {
    return L"";
  }
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
  return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

// Long-lived handles of this process that no reply gives: a client that
// closes one of them closes what it was never given.
struct Sentinels {
  Sentinels() {
    for (int i = 0; i < kSentinels; ++i) {
      const std::wstring name = L"Local\\crash_stress_sentinel_" +
                                std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(i);
      handles[i].Reset(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
      names[i] = ObjectName(Value(handles[i].Get()));
    }
  }
  uint32_t value(int i) const { return Value(handles[i].Get()); }
  int Intact() const {
    int intact = 0;
    for (int i = 0; i < kSentinels; ++i) {
      if (IsOpen(value(i)) && !names[i].empty() && ObjectName(value(i)) == names[i]) ++intact;
    }
    return intact;
  }
  UniqueHandle handles[kSentinels];
  std::wstring names[kSentinels];
};

// The server's objects; each well-formed reply hands out fresh copies.
// They are named, so that a copy can be told from whatever object took its
// value after a close: the test's server thread makes events all along.
struct Gifts {
  Gifts() {
    const wchar_t* parts[] = {L"request", L"done", L"liveness"};
    UniqueHandle* objects[] = {&request, &done, &liveness};
    for (int i = 0; i < 3; ++i) {
      const std::wstring name = L"Local\\crash_stress_gift_" +
                                std::to_wstring(GetCurrentProcessId()) + L"_" + parts[i];
      objects[i]->Reset(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
      names[i] = ObjectName(Value(objects[i]->Get()));
    }
  }

  uint32_t Copy(HANDLE source, DWORD access) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, access, FALSE, 0);
    return Value(copy);
  }

  // `value` is open and is a copy of one of the three.
  bool IsCopyOpen(uint32_t value) const {
    if (!IsOpen(value)) return false;
    const std::wstring name = ObjectName(value);
    return !name.empty() && (name == names[0] || name == names[1] || name == names[2]);
  }

  UniqueHandle request;
  UniqueHandle done;
  UniqueHandle liveness;
  std::wstring names[3];
};

// One generated reply: its bytes, and the copies it hands out (closed by
// the test when the client was not given them).
struct Reply {
  unsigned char bytes[kMaxReplyBytes] = {};
  DWORD size = 0;
  std::vector<uint32_t> gifts;
  const char* kind = "";
};

// Only three live, distinct handles in a whole, well-formed reply register.
bool ShouldRegister(const Reply& reply) {
  if (reply.size != sizeof(PipeMessage)) return false;
  PipeMessage m;
  std::memcpy(&m, reply.bytes, sizeof(m));
  if (m.kind != kRegisterReply || m.peer_id == 0) return false;
  const uint32_t handles[] = {m.request_event, m.done_event, m.liveness_handle};
  for (uint32_t h : handles) {
    if (h == 0 || (h & kTopBit) != 0 || !IsOpen(h)) return false;
  }
  // Values that differ only in their two low bits name one handle.
  auto same = [](uint32_t a, uint32_t b) { return (a | 3) == (b | 3); };
  return !same(m.request_event, m.done_event) && !same(m.request_event, m.liveness_handle) &&
         !same(m.done_event, m.liveness_handle);
}

class ReplyGenerator {
 public:
  ReplyGenerator(uint32_t seed, const Sentinels& sentinels, Gifts& gifts)
      : random_(seed), sentinels_(sentinels), gifts_(gifts) {}

  Reply Next() {
    Reply reply;
    switch (Below(4)) {
      case 0:
        RandomBytes(reply);
        break;
      case 1:
        reply.kind = "valid";
        WellFormed(reply, true);
        break;
      default:
        // Spoiled copies of either the sentinels or fresh gifts: neither may
        // be closed by the client.
        reply.kind = "spoiled";
        WellFormed(reply, Below(2) == 0);
        Spoil(reply);
        break;
    }
    return reply;
  }

 private:
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
  uint32_t Any() { return static_cast<uint32_t>(random_()); }

  void RandomBytes(Reply& reply) {
    reply.kind = "random";
    reply.size = Below(kMaxReplyBytes + 1);
    for (DWORD i = 0; i < reply.size; ++i) reply.bytes[i] = static_cast<unsigned char>(Below(256));
  }

  // Kind 2, a nonzero peer, three handles, random ignored fields.
  void WellFormed(Reply& reply, bool gifts) {
    PipeMessage m;
    std::memset(&m, 0, sizeof(m));
    m.kind = kRegisterReply;
    m.peer_id = Any() | 1;
    m.minidump_flags = Any();
    m.thread_id_address = Any();
    m.exception_address = Any();
    m.assertion_address = Any();
    m.info_entries_address = Any();
    m.info_entry_count = Any();
    if (gifts) {
      m.request_event = gifts_.Copy(gifts_.request.Get(), EVENT_MODIFY_STATE);
      m.done_event = gifts_.Copy(gifts_.done.Get(), EVENT_MODIFY_STATE | SYNCHRONIZE);
      m.liveness_handle = gifts_.Copy(gifts_.liveness.Get(), SYNCHRONIZE);
      reply.gifts = {m.request_event, m.done_event, m.liveness_handle};
    } else {
      const uint32_t first = Below(kSentinels);
      m.request_event = sentinels_.value(first);
      m.done_event = sentinels_.value((first + 1) % kSentinels);
      m.liveness_handle = sentinels_.value((first + 2) % kSentinels);
    }
    std::memcpy(reply.bytes, &m, sizeof(m));
    reply.size = sizeof(m);
  }

  // One thing wrong, chosen at random.
  void Spoil(Reply& reply) {
    PipeMessage m;
    std::memcpy(&m, reply.bytes, sizeof(m));
    uint32_t* handles[] = {&m.request_event, &m.done_event, &m.liveness_handle};
    uint32_t& handle = *handles[Below(3)];
    switch (Below(9)) {
      case 0: {
        const uint32_t kinds[] = {0, kRegisterRequest, kRegisterConfirm, Any() | 4};
        m.kind = kinds[Below(4)];
        break;
      }
      case 1:
        m.peer_id = 0;
        break;
      case 2:
        handle = 0;
        break;
      case 3:
        // Pseudo handles of the current process and thread, and others.
        handle = Below(2) == 0 ? 0xFFFFFFFFu - Below(2) : (Any() | kTopBit);
        break;
      case 4:
        handle = *handles[(Below(2) + 1 + static_cast<uint32_t>(&handle - handles[0])) % 3];
        break;
      case 5:
        // Far above any handle this process has open.
        handle = 0x00100000u + (Any() & 0x0FFFFFFCu);
        break;
      case 6:
        reply.size = Below(sizeof(PipeMessage));
        break;
      case 7:
        // Another of the three with tag bits: the same handle again.
        handle = *handles[(Below(2) + 1 + static_cast<uint32_t>(&handle - handles[0])) % 3] |
                 (1 + Below(3));
        break;
      default:
        reply.size = sizeof(PipeMessage) + 1 + Below(kMaxReplyBytes - sizeof(PipeMessage));
        for (DWORD i = sizeof(PipeMessage); i < reply.size; ++i) {
          reply.bytes[i] = static_cast<unsigned char>(Below(256));
        }
        break;
    }
    std::memcpy(reply.bytes, &m, sizeof(m));
  }

  std::mt19937 random_;
  const Sentinels& sentinels_;
  Gifts& gifts_;
};

TEST(GeneratedReplies, RegisterOnlyWhenValidAndCloseNothingNotGiven) {
  const unsigned long count = EnvironmentNumber(kCountVariable, kDefaultReplies);
  const uint32_t seed = SeedFrom(kSeedVariable);
  Sentinels sentinels;
  ASSERT_EQ(kSentinels, sentinels.Intact());
  Gifts gifts;
  ASSERT_TRUE(gifts.request && gifts.done && gifts.liveness);
  ASSERT_TRUE(!gifts.names[0].empty() && !gifts.names[1].empty() && !gifts.names[2].empty());
  ReplyGenerator generator(seed, sentinels, gifts);

  UniqueHandle listening(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const long handles_before = CountHandlesOf(GetCurrentProcessId());
  std::optional<TestPipe> pipe;
  pipe.emplace();
  ASSERT_TRUE(pipe->ok());

  Reply current;
  std::atomic<bool> stop{false};
  std::atomic<unsigned long> served{0};
  std::thread server([&] {
    while (!stop) {
      pipe->Listen();
      SetEvent(listening.Get());
      if (!pipe->AwaitClient(kServeMs)) break;
      unsigned char request[64];
      DWORD bytes = 0;
      if (pipe->Read(request, sizeof(request), bytes, kServeMs)) {
        pipe->Write(current.bytes, current.size);
        // The confirmation, or the client's closing of the pipe.
        unsigned char confirm[64];
        pipe->Read(confirm, sizeof(confirm), bytes, kServeMs);
      }
      pipe->Disconnect();
      ++served;
    }
  });

  unsigned long registered = 0;
  unsigned long wrong = 0;
  std::map<std::string, unsigned long> kinds;
  for (unsigned long i = 0; i < count && wrong < 10; ++i) {
    current = generator.Next();
    ++kinds[current.kind];
    const bool should = ShouldRegister(current);
    if (WaitForSingleObject(listening.Get(), kServeMs) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the test's server stopped at reply " << i;
      break;
    }
    bool did = false;
    {
      CrashServerClient client(nullptr, MiniDumpNormal);
      UniqueHandle opened(client.OpenServerPipe());
      did = opened && client.RegisterWithServer(opened.Get());
    }
    if (did) ++registered;
    if (did != should) {
      ++wrong;
      ADD_FAILURE() << "reply " << i << " (" << current.kind << ", " << current.size
                    << " bytes): " << (did ? "registered" : "refused");
    }
    // A registered client closed its gifts when it went; a refused one
    // must have left them to the server, which closes them now.
    for (uint32_t gift : current.gifts) {
      if (did) {
        EXPECT_FALSE(gifts.IsCopyOpen(gift)) << "reply " << i << ": a given handle left open";
      } else {
        EXPECT_TRUE(gifts.IsCopyOpen(gift)) << "reply " << i << ": a refused reply's handle closed";
        if (gifts.IsCopyOpen(gift)) CloseHandle(FromValue(gift));
      }
    }
  }
  stop = true;
  // Ends the server's last wait for a client: it connects and goes at once.
  OpenRawClient(kServeMs).Reset();
  server.join();
  pipe.reset();

  const long handles_after = CountHandlesOf(GetCurrentProcessId());
  std::printf("%lu replies (%lu random, %lu valid, %lu spoiled): %lu registered; handles %ld "
              "before, %ld after; %d of %d sentinels intact\n",
              count, kinds["random"], kinds["valid"], kinds["spoiled"], registered,
              handles_before, handles_after, sentinels.Intact(), kSentinels);
  EXPECT_EQ(0u, wrong);
  EXPECT_EQ(kSentinels, sentinels.Intact());
  EXPECT_EQ(handles_before, handles_after);
}

}  // namespace
}  // namespace test
}  // namespace crash
