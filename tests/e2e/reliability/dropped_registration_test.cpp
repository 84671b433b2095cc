// A registration the real crash server drops after it has duplicated its
// three handles into the host: the host went before reading the reply, or
// read it and never confirmed. The host counts itself unregistered and
// will never close those handles, so the server closes them itself: the
// host is left holding what it held before.
#include "pipe_fixtures.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

struct DropCase {
  const char* name;
  // True: the pipe goes as soon as the reply is there, unread (the host's
  // step bound ran out just then). False: the reply is left unread and the
  // pipe open until the server gives up on the confirmation.
  bool close_at_reply;
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

constexpr DWORD kReplyWaitMs = 5000;

// Waits (bounded) until a whole message is waiting in the pipe.
bool AwaitMessage(HANDLE pipe) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kReplyWaitMs) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available >= sizeof(PipeMessage)) return true;
    Sleep(kPollMs);
  }
  return false;
}

class DroppedRegistration : public HostsAndServer,
                            public ::testing::WithParamInterface<DropCase> {};

TEST_P(DroppedRegistration, LeavesNoServerHandleInTheHost) {
  ASSERT_TRUE(server_.Start());
  HostTable host(kHostPid, kHostVid, L"", L"", dump_dir_);
  ASSERT_TRUE(host.filled);
  CrashServerClient client(&host.table, MiniDumpNormal);
  const PipeMessage request = client.MakeRegisterRequest(GetCurrentProcessId());
  const long before = CountHandlesOf(GetCurrentProcessId());
  {
    UniqueFile pipe = OpenRawClient(kFixtureWaitMs);
    ASSERT_TRUE(pipe);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe.Get(), &request, sizeof(request), &written, nullptr));
    ASSERT_TRUE(AwaitMessage(pipe.Get())) << "the server sent no reply";
    if (!GetParam().close_at_reply) {
      EXPECT_TRUE(server_.WaitForLogLines("did not confirm", 1));
    }
  }
  ASSERT_TRUE(server_.WaitForLogLines(
      "registration dropped: process " + std::to_string(GetCurrentProcessId()), 1));
  const long after = CountHandlesOf(GetCurrentProcessId());
  std::printf("%s: handles before the registration %ld, after it was dropped %ld\n",
              GetParam().name, before, after);
  EXPECT_EQ(before, after);
}

const DropCase kDropCases[] = {
    {"gone at the reply", true},
    {"never confirmed", false},
};

INSTANTIATE_TEST_SUITE_P(Server, DroppedRegistration, ::testing::ValuesIn(kDropCases),
                         [](const ::testing::TestParamInfo<DropCase>& info) {
                           return info.param.close_at_reply ? std::string("GoneAtTheReply")
                                                            : std::string("NeverConfirmed");
                         });

}  // namespace
}  // namespace test
}  // namespace crash
