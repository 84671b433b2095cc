// A server that replies to a registration and dies before it reads the
// confirmation, played by the test on the real pipe name: the host is left
// unregistered and works in-process, within the registration's bounds.
#include <optional>
#include <thread>

#include "pipe_fixtures.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr DWORD kServeMs = 10000;

uint32_t Value(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

// Suspends, or resumes, every thread of another process.
void SetThreadsRunning(DWORD process_id, bool running) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  ASSERT_TRUE(snapshot);
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
       more = Thread32Next(snapshot.Get(), &entry)) {
    if (entry.th32OwnerProcessID != process_id) continue;
    UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
    if (!thread) continue;
    if (running) {
      ResumeThread(thread.Get());
    } else {
      SuspendThread(thread.Get());
    }
  }
}

// The dying server: a liveness mutex its serving thread owns, so that the
// thread's end abandons it as a killed server's does; events as a real
// server's, duplicated into the client with the same rights.
struct DyingServer {
  DyingServer() { pipe.emplace(); }
  bool ok() const { return pipe->ok(); }

  std::optional<TestPipe> pipe;
  bool replied = false;

  // Serves one registration up to the reply, then goes. The client's
  // threads are held while the reply is written and the server goes, so
  // that the client meets a dead server after the reply, whatever the
  // scheduling.
  void Serve(bool hold_client) {
    if (!pipe->Connect(kServeMs)) return;
    PipeMessage request = {};
    DWORD bytes = 0;
    if (!pipe->Read(&request, sizeof(request), bytes, kServeMs)) return;
    ULONG client_id = 0;
    if (!GetNamedPipeClientProcessId(pipe->get(), &client_id)) return;
    UniqueHandle client(OpenProcess(PROCESS_DUP_HANDLE, FALSE, client_id));
    UniqueHandle request_event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    UniqueHandle done_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle liveness(CreateMutexW(nullptr, TRUE, nullptr));
    if (!client || !request_event || !done_event || !liveness) return;
    HANDLE remote[3] = {};
    const HANDLE own[3] = {request_event.Get(), done_event.Get(), liveness.Get()};
    const DWORD rights[3] = {EVENT_MODIFY_STATE, EVENT_MODIFY_STATE | SYNCHRONIZE, SYNCHRONIZE};
    for (int i = 0; i < 3; ++i) {
      if (!DuplicateHandle(GetCurrentProcess(), own[i], client.Get(), &remote[i], rights[i],
                           FALSE, 0)) {
        return;
      }
    }
    PipeMessage reply = {};
    reply.kind = kRegisterReply;
    reply.peer_id = GetCurrentProcessId();
    reply.request_event = Value(remote[0]);
    reply.done_event = Value(remote[1]);
    reply.liveness_handle = Value(remote[2]);
    if (hold_client) SetThreadsRunning(client_id, false);
    replied = pipe->Write(&reply, sizeof(reply));
    pipe.reset();
    if (hold_client) SetThreadsRunning(client_id, true);
  }
};

class ReplyThenDeath : public HostsAndServer {};

TEST_F(ReplyThenDeath, LeavesTheHostInProcessWithinTheRegistrationBound) {
  DyingServer server;
  ASSERT_TRUE(server.ok());
  std::thread serving([&] { server.Serve(true); });
  const TimedHostRun timed = RunTimedHost(scratch_, Launch(kLinkedCrashHost, L"av-worker"));
  serving.join();
  ASSERT_TRUE(server.replied);
  std::printf("server gone after its reply: host start to end %lu ms\n", timed.ms);
  const CrashHostRun& run = timed.run;
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  EXPECT_EQ(crash_host::kModeInProcess, run.Reported(crash_host::kMode));
  EXPECT_LT(timed.ms, kHostEndsBeforeServerTimeoutMs);
  ASSERT_EQ(1u, run.dump_files.size());
  ASSERT_TRUE(run.record);
  EXPECT_EQ(Narrow(ExpectedRecord(run.dump_files[0])), Narrow(*run.record));
}

}  // namespace
}  // namespace test
}  // namespace crash
