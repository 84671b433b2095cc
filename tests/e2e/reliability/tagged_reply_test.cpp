// Replies, from a server the test plays, whose handle values carry tag
// bits: the system ignores a value's low two bits, so h, h|1 and h|2 name
// one object, and a tagged value of the host's pipe names the pipe. A host
// that took one event as its request, done and liveness handles would have
// every dump request answered by its own signal, with no dump written; one
// that kept the pipe would close a later handle of its own. Such a reply is
// refused, and the host dumps its crash itself.
#include <thread>

#include "pipe_fixtures.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr DWORD kServeMs = 10000;
// Far above any handle value a small host has open.
constexpr uint32_t kHighestSearchedHandle = 0x4000;
constexpr uint32_t kHandleStep = 4;

uint32_t Value(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

HANDLE FromValue(uint32_t value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }

// A handle to `source` in `process`, as a server gives it; 0 on failure.
uint32_t GiveTo(HANDLE process, HANDLE source, DWORD access) {
  HANDLE remote = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), source, process, &remote, access, FALSE, 0)) return 0;
  return Value(remote);
}

// The value of the host's end of a pipe this process serves, found by
// looking at each of the host's handles from here; 0 when none is.
uint32_t FindClientPipe(HANDLE process) {
  for (uint32_t value = kHandleStep; value <= kHighestSearchedHandle; value += kHandleStep) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(process, FromValue(value), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      continue;
    }
    UniqueHandle own(copy);
    ULONG server = 0;
    if (GetFileType(own.Get()) == FILE_TYPE_PIPE &&
        GetNamedPipeServerProcessId(own.Get(), &server) && server == GetCurrentProcessId()) {
      return value;
    }
  }
  return 0;
}

enum class TaggedReply { kOneEventThreeTimes, kTaggedPipe };

struct ReplyCase {
  const char* name;
  TaggedReply reply;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

// Serves one registration with the case's reply, then waits for the
// confirmation or the host's close of the pipe.
class TaggingServer {
 public:
  explicit TaggingServer(TaggedReply kind) : kind_(kind) {}
  bool ok() const { return pipe_.ok() && event_ && other_event_; }
  bool replied() const { return replied_; }
  bool confirmed() const { return confirmed_; }
  const PipeMessage& reply() const { return reply_; }

  void Serve() {
    if (!pipe_.Connect(kServeMs)) return;
    PipeMessage request = {};
    DWORD bytes = 0;
    if (!pipe_.Read(&request, sizeof(request), bytes, kServeMs)) return;
    ULONG client_id = 0;
    if (!GetNamedPipeClientProcessId(pipe_.get(), &client_id)) return;
    UniqueHandle client(OpenProcess(PROCESS_DUP_HANDLE, FALSE, client_id));
    if (!client) return;
    reply_.kind = kRegisterReply;
    reply_.peer_id = GetCurrentProcessId();
    if (kind_ == TaggedReply::kOneEventThreeTimes) {
      const uint32_t event =
          GiveTo(client.Get(), event_.Get(), EVENT_MODIFY_STATE | SYNCHRONIZE);
      if (event == 0) return;
      reply_.request_event = event;
      reply_.done_event = event | 1;
      reply_.liveness_handle = event | 2;
    } else {
      const uint32_t pipe = FindClientPipe(client.Get());
      reply_.request_event = GiveTo(client.Get(), event_.Get(), EVENT_MODIFY_STATE);
      reply_.done_event =
          GiveTo(client.Get(), other_event_.Get(), EVENT_MODIFY_STATE | SYNCHRONIZE);
      if (pipe == 0 || reply_.request_event == 0 || reply_.done_event == 0) return;
      reply_.liveness_handle = pipe | 1;
    }
    replied_ = pipe_.Write(&reply_, sizeof(reply_));
    PipeMessage confirm = {};
    confirmed_ = pipe_.Read(&confirm, sizeof(confirm), bytes, kServeMs) &&
                 IsValidRegisterConfirm(confirm, bytes);
  }

 private:
  TaggedReply kind_;
  TestPipe pipe_;
  UniqueHandle event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle other_event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  PipeMessage reply_ = {};
  bool replied_ = false;
  bool confirmed_ = false;
};

class TaggedHandleReply : public HostsAndServer,
                          public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(TaggedHandleReply, IsRefusedAndTheHostDumpsItsCrashItself) {
  ASSERT_TRUE(PipeNameIsFree());
  TaggingServer server(GetParam().reply);
  ASSERT_TRUE(server.ok());
  std::thread serving([&] { server.Serve(); });
  const CrashHostRun run = RunCrashHost(scratch_, Launch(kLinkedCrashHost, L"av-worker"));
  serving.join();
  const PipeMessage& reply = server.reply();
  std::printf("%s: reply handles 0x%x 0x%x 0x%x\n", GetParam().name, reply.request_event,
              reply.done_event, reply.liveness_handle);
  ASSERT_TRUE(server.replied());
  EXPECT_FALSE(server.confirmed()) << "the host confirmed a tagged reply";
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  EXPECT_EQ(crash_host::kModeInProcess, run.Reported(crash_host::kMode));
  ASSERT_EQ(1u, run.dump_files.size()) << "the crash was not dumped";
  std::optional<DumpContents> dump = ReadDump(DumpPath(run.dump_files[0]));
  ASSERT_TRUE(dump);
  ExpectHandlerInfo(*dump, run.ReportedNumber(crash_host::kCrashThread), WrittenBy::kModule);
  ASSERT_TRUE(run.record);
  EXPECT_EQ(Narrow(ExpectedRecord(run.dump_files[0])), Narrow(*run.record));
}

const ReplyCase kReplyCases[] = {
    {"one event as request, done and liveness (h, h|1, h|2)", TaggedReply::kOneEventThreeTimes},
    {"the host's own pipe as liveness, tagged (p|1)", TaggedReply::kTaggedPipe},
};

INSTANTIATE_TEST_SUITE_P(Server, TaggedHandleReply, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                           return info.param.reply == TaggedReply::kOneEventThreeTimes
                                      ? std::string("OneEventUnderThreeTags")
                                      : std::string("TheHostsPipeTagged");
                         });

}  // namespace
}  // namespace test
}  // namespace crash
