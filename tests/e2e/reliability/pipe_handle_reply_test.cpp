// A reply that names the pipe it came over as one of its three handles,
// plainly or with tag bits (the system ignores a value's low two bits, so
// p|1, p|2 and p|3 are the pipe too): the pipe is a live handle of the
// client, but the handler closes it right after the registration, so a
// client that kept it would close whatever handle took its value next.
#include <thread>
#include <vector>

#include "pipe_fixtures.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr DWORD kServeMs = 10000;
constexpr int kLaterHandles = 32;

uint32_t Value(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

HANDLE DuplicateOwn(HANDLE source, DWORD access) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, access, FALSE, 0);
  return copy;
}

void ExpectPipeReplyRefused(uint32_t tag) {
  UniqueHandle request(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  TestPipe pipe;
  ASSERT_TRUE(pipe.ok());
  UniqueHandle given_request;
  UniqueHandle given_done;
  bool registered = false;
  // Handles of the host's own, opened after the registration: one of them
  // takes the pipe's value.
  UniqueHandle later[kLaterHandles];
  {
    CrashServerClient client(nullptr, MiniDumpNormal);
    std::thread server;
    {
      UniqueHandle opened;
      server = std::thread([&] {
        if (!pipe.Connect(kServeMs)) return;
        PipeMessage seen = {};
        DWORD bytes = 0;
        if (!pipe.Read(&seen, sizeof(seen), bytes, kServeMs)) return;
        PipeMessage reply = {};
        reply.kind = kRegisterReply;
        reply.peer_id = GetCurrentProcessId();
        given_request.Reset(DuplicateOwn(request.Get(), EVENT_MODIFY_STATE));
        given_done.Reset(DuplicateOwn(done.Get(), EVENT_MODIFY_STATE | SYNCHRONIZE));
        reply.request_event = Value(given_request.Get());
        reply.done_event = Value(given_done.Get());
        reply.liveness_handle = Value(opened.Get()) | tag;
        pipe.Write(&reply, sizeof(reply));
        pipe.Read(&seen, sizeof(seen), bytes, kServeMs);
      });
      opened = client.OpenServerPipe();
      registered = opened && client.RegisterWithServer(opened.Get());
      // As the handler does: the pipe goes right after the exchange.
    }
    server.join();
    for (UniqueHandle& handle : later) handle.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (registered) {
      // The client would close these at its end; they are its own then.
      given_request.Release();
      given_done.Release();
    }
  }
  std::vector<HANDLE> closed;
  for (UniqueHandle& handle : later) {
    DWORD flags = 0;
    if (!GetHandleInformation(handle.Get(), &flags)) closed.push_back(handle.Release());
  }
  EXPECT_FALSE(registered) << "a reply naming the client's pipe was accepted";
  EXPECT_TRUE(closed.empty()) << "the client's end closed " << closed.size()
                              << " handle(s) of the host it was never given, the first "
                              << (closed.empty() ? nullptr : closed[0]);
}

TEST(PipeHandleReply, IsRefusedAndNoLaterHandleIsClosed) {
  for (uint32_t tag = 0; tag <= kHandleTagBits; ++tag) {
    SCOPED_TRACE("the pipe's value with tag " + std::to_string(tag));
    ExpectPipeReplyRefused(tag);
  }
}

}  // namespace
}  // namespace test
}  // namespace crash
