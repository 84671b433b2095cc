// The client against servers that the test plays itself on the real pipe
// name: busy pipes, refused replies, the exact bytes on the wire, a server
// that never answers, and dump requests over the handles a reply gave.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "pipe_fixtures.h"

namespace crash {
namespace test {
namespace {

constexpr DWORD kServeMs = 5000;

HANDLE DuplicateOwn(HANDLE source, DWORD access) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, access, FALSE, 0);
  return copy;
}

uint32_t Value(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

TEST(OpenServerPipe, NoServerGivesNull) {
  CrashServerClient client(nullptr, MiniDumpNormal);
  EXPECT_FALSE(client.OpenServerPipe());
}

// The single instance is held by another client first.
class BusyPipe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pipe_.ok());
    occupant_ = OpenRawClient();
    ASSERT_TRUE(occupant_);
    ASSERT_TRUE(pipe_.Connect(kServeMs));
  }
  // Lets the occupant go and listens again; a new occupant takes the
  // instance at once when `reoccupy`. False when the client beat it to it.
  bool Free(bool reoccupy) {
    occupant_.Reset();
    pipe_.Disconnect();
    pipe_.Listen();
    if (!reoccupy) return true;
    occupant_ = OpenRawClient();
    pipe_.AwaitClient(kServeMs);
    return static_cast<bool>(occupant_);
  }

  TestPipe pipe_;
  UniqueFile occupant_;
  CrashServerClient client_{nullptr, MiniDumpNormal};
};

TEST_F(BusyPipe, AnInstanceFreedDuringTheWaitIsOpenedInMessageMode) {
  std::thread server([this] {
    Sleep(500);
    Free(false);
  });
  UniqueHandle opened(client_.OpenServerPipe());
  server.join();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(IsMessageReadMode(opened.Get()));
}

TEST_F(BusyPipe, AWaitThatRunsOutGivesNull) {
  EXPECT_FALSE(client_.OpenServerPipe());
  // Freed afterwards, nobody comes: the client did not try again.
  Free(false);
  EXPECT_FALSE(pipe_.AwaitClient(1000));
}

TEST_F(BusyPipe, BusyAtBothAttemptsGivesNullWithoutAThird) {
  // The instance is freed during the client's first wait and taken again
  // before its second attempt, then freed during its second wait; a third
  // attempt would connect. Every waiter wakes when the instance listens, so
  // the client is held suspended while the occupant takes it back: the
  // client cannot win that race, and wakes to a busy pipe.
  HANDLE client_thread = nullptr;
  std::atomic<bool> opening{false};
  UniqueHandle opened;
  std::thread client([&] {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &client_thread,
                    THREAD_SUSPEND_RESUME, FALSE, 0);
    opening = true;
    opened = client_.OpenServerPipe();
  });
  while (!opening) Sleep(1);
  UniqueHandle owned_client_thread(client_thread);
  // Well inside the client's first wait.
  Sleep(500);
  const bool suspended = owned_client_thread && SuspendThread(client_thread) != static_cast<DWORD>(-1);
  const bool retaken = suspended && Free(true);
  if (suspended) ResumeThread(client_thread);
  Sleep(500);
  Free(false);
  const bool third_attempt = pipe_.AwaitClient(3000);
  client.join();

  ASSERT_TRUE(suspended) << "error " << GetLastError();
  ASSERT_TRUE(retaken) << "the occupant could not take the freed instance back";
  EXPECT_FALSE(opened);
  EXPECT_FALSE(third_attempt);
}

// The test's own events stand for the server's; the client gets copies
// with the rights a crash server gives.
struct ServerEvents {
  UniqueHandle request{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle liveness{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

  PipeMessage Reply() const {
    PipeMessage reply = {};
    reply.kind = kRegisterReply;
    reply.peer_id = 0x5e;
    reply.request_event = Value(DuplicateOwn(request.Get(), EVENT_MODIFY_STATE));
    reply.done_event = Value(DuplicateOwn(done.Get(), EVENT_MODIFY_STATE | SYNCHRONIZE));
    reply.liveness_handle = Value(DuplicateOwn(liveness.Get(), SYNCHRONIZE));
    return reply;
  }
};

// What a scripted server saw of one registration.
struct Exchange {
  bool connected = false;
  unsigned char request[64] = {};
  DWORD request_bytes = 0;
  bool confirmed = false;
  unsigned char confirm[64] = {};
  DWORD confirm_bytes = 0;
};

// Serves one registration with `reply` (its first `reply_bytes` bytes) and
// records what came back; the client's closing of the pipe ends it.
void ServeOnce(TestPipe& pipe, const void* reply, DWORD reply_bytes, Exchange& seen) {
  seen.connected = pipe.Connect(kServeMs);
  if (!seen.connected) return;
  if (!pipe.Read(seen.request, sizeof(seen.request), seen.request_bytes, kServeMs)) return;
  if (!pipe.Write(reply, reply_bytes)) return;
  seen.confirmed = pipe.Read(seen.confirm, sizeof(seen.confirm), seen.confirm_bytes, kServeMs);
}

bool Register(CrashServerClient& client) {
  UniqueHandle pipe(client.OpenServerPipe());
  return pipe && client.RegisterWithServer(pipe.Get());
}

TEST(RegisterWithServer, RefusedRepliesLeaveTheClientUnregisteredAndUnconfirmed) {
  struct Case {
    const char* name;
    void (*change)(PipeMessage&);
    DWORD bytes;
  };
  const Case cases[] = {
      {"kind 1", [](PipeMessage& m) { m.kind = kRegisterRequest; }, 44},
      {"kind 3", [](PipeMessage& m) { m.kind = kRegisterConfirm; }, 44},
      {"peer 0", [](PipeMessage& m) { m.peer_id = 0; }, 44},
      {"request event 0", [](PipeMessage& m) { m.request_event = 0; }, 44},
      {"done event 0", [](PipeMessage& m) { m.done_event = 0; }, 44},
      {"liveness 0", [](PipeMessage& m) { m.liveness_handle = 0; }, 44},
      {"40 bytes", [](PipeMessage&) {}, 40},
      {"43 bytes, a stub of the liveness handle", [](PipeMessage&) {}, 43},
      {"48 bytes", [](PipeMessage&) {}, 48},
      {"no handle of this process", [](PipeMessage& m) { m.done_event = 0x3ffffffc; }, 44},
      {"the current process", [](PipeMessage& m) { m.liveness_handle = 0xffffffff; }, 44},
      {"one handle twice", [](PipeMessage& m) { m.liveness_handle = m.request_event; }, 44},
  };
  ServerEvents events;
  for (const Case& c : cases) {
    unsigned char reply[48] = {};
    PipeMessage message = events.Reply();
    c.change(message);
    std::memcpy(reply, &message, sizeof(message));
    TestPipe pipe;
    ASSERT_TRUE(pipe.ok()) << c.name;
    Exchange seen;
    std::thread server([&] { ServeOnce(pipe, reply, c.bytes, seen); });
    CrashServerClient client(nullptr, MiniDumpNormal);
    EXPECT_FALSE(Register(client)) << c.name;
    server.join();
    EXPECT_TRUE(seen.connected) << c.name;
    EXPECT_FALSE(seen.confirmed) << c.name;
    EXPECT_FALSE(client.IsRegistered()) << c.name;
    EXPECT_EQ(client.server_id(), 0u) << c.name;
  }
}

TEST(RegisterWithServer, SendsTheRequestAndTheConfirmationByteForByte) {
  HostTable host(4711, L"2.5.0", L"C:\\r.exe", L"", L"C:\\dumps");
  ASSERT_TRUE(host.filled);
  CrashServerClient client(&host.table, MiniDumpNormal);
  ServerEvents events;
  const PipeMessage reply = events.Reply();
  TestPipe pipe;
  ASSERT_TRUE(pipe.ok());
  Exchange seen;
  std::thread server([&] { ServeOnce(pipe, &reply, sizeof(reply), seen); });
  ASSERT_TRUE(Register(client));
  server.join();

  ASSERT_EQ(seen.request_bytes, 44u);
  PipeMessage request;
  std::memcpy(&request, seen.request, sizeof(request));
  EXPECT_EQ(request.kind, 1u);
  EXPECT_EQ(request.peer_id, GetCurrentProcessId());
  EXPECT_EQ(request.minidump_flags, 0u);
  EXPECT_EQ(request.thread_id_address, Address(&client.crash_fields().thread_id));
  EXPECT_EQ(request.exception_address, Address(&client.crash_fields().exception));
  EXPECT_EQ(request.assertion_address, Address(&client.crash_fields().assertion));
  EXPECT_EQ(request.info_entries_address, Address(host.entries));
  EXPECT_EQ(request.info_entry_count, 5u);
  const unsigned char zeros[12] = {};
  EXPECT_EQ(std::memcmp(seen.request + 32, zeros, sizeof(zeros)), 0);

  ASSERT_TRUE(seen.confirmed);
  ASSERT_EQ(seen.confirm_bytes, 44u);
  const unsigned char confirm[44] = {3};
  EXPECT_EQ(std::memcmp(seen.confirm, confirm, sizeof(confirm)), 0);

  EXPECT_TRUE(client.IsRegistered());
  EXPECT_EQ(client.server_id(), 0x5eu);
  // The client now holds the reply's own handles: its request raises the
  // server's event and the server's done answers it; with the server's
  // liveness signalled, a request unanswered fails.
  std::thread answer([&] {
    if (WaitForSingleObject(events.request.Get(), 10000) == WAIT_OBJECT_0) {
      SetEvent(events.done.Get());
    }
  });
  EXPECT_TRUE(client.RequestServerDump(nullptr, nullptr));
  answer.join();
  SetEvent(events.liveness.Get());
  EXPECT_FALSE(client.RequestServerDump(nullptr, nullptr));
  EXPECT_EQ(WaitForSingleObject(events.request.Get(), 0), WAIT_OBJECT_0);
}

TEST(RegisterWithServer, AServerThatNeverAnswersFailsTheRegistration) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.ok());
  UniqueHandle client_returned(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  bool gave_up = false;
  std::thread server([&] {
    Exchange seen;
    if (!pipe.Connect(kServeMs)) return;
    pipe.Read(seen.request, sizeof(seen.request), seen.request_bytes, kServeMs);
    // Silent until the client is done; the bound is far above the client's.
    gave_up = WaitForSingleObject(client_returned.Get(), 30000) != WAIT_OBJECT_0;
  });
  CrashServerClient client(nullptr, MiniDumpNormal);
  const bool registered = Register(client);
  SetEvent(client_returned.Get());
  server.join();
  EXPECT_FALSE(registered);
  EXPECT_FALSE(gave_up) << "the client waited for the server instead of giving up";
  EXPECT_FALSE(client.IsRegistered());
}

TEST(RegisterWithServer, TheHandlesOfTheReplyCarryTheDumpRequest) {
  ServerEvents events;
  const PipeMessage reply = events.Reply();
  CrashServerClient client(nullptr, MiniDumpNormal);
  {
    TestPipe pipe;
    ASSERT_TRUE(pipe.ok());
    Exchange seen;
    std::thread server([&] { ServeOnce(pipe, &reply, sizeof(reply), seen); });
    ASSERT_TRUE(Register(client));
    server.join();
  }
  TestException exception(EXCEPTION_ACCESS_VIOLATION);
  DWORD seen_thread = 0;
  std::thread server([&] {
    if (WaitForSingleObject(events.request.Get(), kServeMs) != WAIT_OBJECT_0) return;
    seen_thread = client.crash_fields().thread_id;
    SetEvent(events.done.Get());
  });
  EXPECT_TRUE(client.RequestServerDump(&exception.pointers, nullptr));
  server.join();
  EXPECT_EQ(seen_thread, GetCurrentThreadId());

  // The next request meets a server that has given up on it.
  SetEvent(events.liveness.Get());
  EXPECT_FALSE(client.RequestServerDump(&exception.pointers, nullptr));
}

}  // namespace
}  // namespace test
}  // namespace crash
