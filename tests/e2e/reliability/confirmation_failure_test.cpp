// A well-formed reply whose confirmation cannot be written, because the
// server's end went right after replying. The reply's three handles stay
// the server's until the confirmation: the server closes them in the host
// when it sees none (the crash server does), so the client must leave them
// alone. A client that closed them too would close whatever handle of the
// host took one of their values in between.
#include <optional>
#include <thread>

#include "pipe_fixtures.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr DWORD kServeMs = 10000;

uint32_t Value(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

HANDLE FromValue(uint32_t value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }

HANDLE DuplicateOwn(HANDLE source, DWORD access) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, access, FALSE, 0);
  return copy;
}

bool IsOpen(uint32_t value) {
  DWORD flags = 0;
  return GetHandleInformation(FromValue(value), &flags) != FALSE;
}

TEST(ConfirmationFailure, TheClientLeavesTheReplysHandlesToTheServerThatGaveThem) {
  UniqueHandle request(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle liveness(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE raw_client_thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                              &raw_client_thread, THREAD_SUSPEND_RESUME, FALSE, 0));
  UniqueHandle client_thread(raw_client_thread);
  const long before = CountHandlesOf(GetCurrentProcessId());
  std::optional<TestPipe> pipe;
  pipe.emplace();
  ASSERT_TRUE(pipe->ok());

  PipeMessage reply = {};
  bool replied = false;
  std::thread server([&] {
    if (!pipe->Connect(kServeMs)) return;
    PipeMessage seen = {};
    DWORD bytes = 0;
    if (!pipe->Read(&seen, sizeof(seen), bytes, kServeMs)) return;
    reply.kind = kRegisterReply;
    reply.peer_id = GetCurrentProcessId();
    reply.request_event = Value(DuplicateOwn(request.Get(), EVENT_MODIFY_STATE));
    reply.done_event = Value(DuplicateOwn(done.Get(), EVENT_MODIFY_STATE | SYNCHRONIZE));
    reply.liveness_handle = Value(DuplicateOwn(liveness.Get(), SYNCHRONIZE));
    // The client meets the server's end gone only after the reply, for
    // sure: it is held while the reply goes out and the server goes.
    SuspendThread(client_thread.Get());
    replied = pipe->Write(&reply, sizeof(reply));
    pipe.reset();
    ResumeThread(client_thread.Get());
  });
  bool registered = false;
  {
    CrashServerClient client(nullptr, MiniDumpNormal);
    UniqueHandle opened(client.OpenServerPipe());
    registered = opened && client.RegisterWithServer(opened.Get());
  }
  server.join();
  ASSERT_TRUE(replied);
  EXPECT_FALSE(registered);
  // Still the server's gifts: the client closed none of them.
  EXPECT_TRUE(IsOpen(reply.request_event));
  EXPECT_TRUE(IsOpen(reply.done_event));
  EXPECT_TRUE(IsOpen(reply.liveness_handle));
  // The server closes what it gave, as the crash server does when no
  // confirmation comes; then the host holds what it held before.
  for (uint32_t value : {reply.request_event, reply.done_event, reply.liveness_handle}) {
    if (IsOpen(value)) CloseHandle(FromValue(value));
  }
  const long after = CountHandlesOf(GetCurrentProcessId());
  std::printf("handles before the registration %ld, after it and the server's close %ld\n",
              before, after);
  EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace test
}  // namespace crash
