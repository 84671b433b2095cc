// The client against the real crash_server.exe: this test process is the
// host, with a table whose DMPDIR is a temporary directory and whose CMD is
// the recording bug reporter.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "dump_name_check.h"
#include "host_values.h"
#include "pipe_fixtures.h"
#include "reporter/reporter.h"
#include "server_logic.h"
#include "test_dump.h"

namespace crash {
namespace test {
namespace {

constexpr wchar_t kPara[] = L"lang=en mode=test";
constexpr DWORD kReporterWaitMs = 10000;

struct RequestOutcome {
  bool dumped = false;
  DWORD thread_id = 0;
  DWORD elapsed_ms = 0;
};

// Asks for a dump from a thread of its own, as a crashing thread would.
RequestOutcome RequestFromThread(CrashServerClient& client, const AssertionInfo* assertion) {
  RequestOutcome outcome;
  std::thread crashing([&] {
    TestException exception(EXCEPTION_ACCESS_VIOLATION);
    outcome.thread_id = GetCurrentThreadId();
    const DWORD start = GetTickCount();
    outcome.dumped = client.RequestServerDump(&exception.pointers, assertion);
    outcome.elapsed_ms = GetTickCount() - start;
  });
  crashing.join();
  return outcome;
}

bool Register(CrashServerClient& client) {
  UniqueHandle pipe(client.OpenServerPipe());
  return pipe && client.RegisterWithServer(pipe.Get());
}

std::vector<std::wstring> NewFiles(const std::wstring& dir, const std::vector<std::wstring>& old) {
  std::vector<std::wstring> fresh;
  for (const std::wstring& name : ListFiles(dir)) {
    bool seen = false;
    for (const std::wstring& o : old) seen = seen || o == name;
    if (!seen) fresh.push_back(name);
  }
  return fresh;
}

// The recording reporter's command line once it equals `expected`; the
// reporter has then finished its work, so the test may end without leaving
// it behind.
bool WaitForRecord(const std::wstring& record, const std::wstring& expected, std::wstring& seen) {
  const DWORD start = GetTickCount();
  do {
    const std::string bytes = ReadWholeFile(record).value_or("");
    seen.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    if (seen == expected) return true;
    Sleep(20);
  } while (GetTickCount() - start < kReporterWaitMs);
  return false;
}

std::wstring ReporterLine(const std::wstring& cmd, const std::wstring& dump_path) {
  wchar_t line[kCommandLineUnits] = {};
  ComposeReporterCommandLine(kHostPidText, kHostVid, cmd.c_str(), kPara, dump_path.c_str(), line);
  return line;
}

class RealServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The server passes its environment on to the bug reporter it starts.
    SetEnvironmentVariableW(L"CRASH_TEST_RECORD", record_.c_str());
  }
  void TearDown() override {
    server_.Kill();
    SetEnvironmentVariableW(L"CRASH_TEST_RECORD", nullptr);
    if (HasFailure()) std::cerr << "crash_server's log:\n" << server_.Log();
  }

  HostTable Host(const std::wstring& dmpdir) {
    return HostTable(kHostPid, kHostVid, reporter_, kPara, dmpdir);
  }

  TempDir dir_;
  const std::wstring record_ = dir_.Child(L"reporter_command_line.bin");
  const std::wstring reporter_ = BinDir() + L"\\echo_args.exe";
  const std::wstring dumps_ = dir_.Child(L"dumps\\app");
  ServerProcess server_{dir_.Child(L"crash_server.log")};
};

TEST_F(RealServer, ASecondServerOrASquatterMakesItRefuseToStart) {
  ASSERT_TRUE(server_.Start());
  ServerProcess second(dir_.Child(L"second.log"));
  EXPECT_FALSE(second.Start());
  EXPECT_EQ(second.WaitForExit(kFixtureWaitMs), static_cast<DWORD>(server::kExitPipeTaken))
      << second.Log();
  HostTable host = Host(dumps_);
  CrashServerClient client(&host.table, MiniDumpNormal);
  EXPECT_TRUE(Register(client)) << "the first server still serves";

  server_.Kill();
  TestPipe squatter;
  ASSERT_TRUE(squatter.ok());
  ServerProcess third(dir_.Child(L"third.log"));
  EXPECT_FALSE(third.Start());
  EXPECT_EQ(third.WaitForExit(kFixtureWaitMs), static_cast<DWORD>(server::kExitPipeTaken))
      << third.Log();
}

TEST_F(RealServer, ARequestGivesADumpInDmpdirAndStartsTheBugReporter) {
  ASSERT_TRUE(server_.Start());
  HostTable host = Host(dumps_);
  ASSERT_TRUE(host.filled);
  CrashServerClient client(&host.table, MiniDumpNormal);
  ASSERT_TRUE(Register(client));

  const std::wstring before = UtcNow();
  const RequestOutcome plain = RequestFromThread(client, nullptr);
  const std::wstring after = UtcNow();
  ASSERT_TRUE(plain.dumped);
  const std::vector<std::wstring> first = ListFiles(dumps_);
  ASSERT_EQ(first.size(), 1u);
  ExpectHostDumpName(first[0], kHostPidText, before, after);
  const std::wstring path = dumps_ + L"\\" + first[0];
  std::optional<DumpContents> dump = ReadDump(path);
  ASSERT_TRUE(dump);
  ExpectHandlerInfo(*dump, plain.thread_id, WrittenBy::kServer);
  ASSERT_TRUE(dump->exception);
  EXPECT_EQ(dump->exception->thread_id, plain.thread_id);
  EXPECT_EQ(dump->exception->code, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_FALSE(dump->assertion_bytes);

  // The same command line an in-process dump would give the reporter.
  std::wstring seen;
  EXPECT_TRUE(WaitForRecord(record_, ReporterLine(reporter_, path), seen)) << Narrow(seen);

  AssertionInfo assertion = {};
  wcscpy(assertion.expression, L"buffer != nullptr");
  wcscpy(assertion.function, L"Parse");
  wcscpy(assertion.file, L"parse.cpp");
  assertion.line = 42;
  assertion.type = kAssertionInvalidParameter;
  const RequestOutcome runtime_error = RequestFromThread(client, &assertion);
  ASSERT_TRUE(runtime_error.dumped);
  const std::vector<std::wstring> second = NewFiles(dumps_, first);
  ASSERT_EQ(second.size(), 1u);
  dump = ReadDump(dumps_ + L"\\" + second[0]);
  ASSERT_TRUE(dump);
  ASSERT_TRUE(dump->assertion_bytes);
  ASSERT_EQ(dump->assertion_bytes->size(), sizeof(assertion));
  EXPECT_EQ(std::memcmp(dump->assertion_bytes->data(), &assertion, sizeof(assertion)), 0);
  ExpectHandlerInfo(*dump, runtime_error.thread_id, WrittenBy::kServer);
  EXPECT_TRUE(WaitForRecord(record_, ReporterLine(reporter_, dumps_ + L"\\" + second[0]), seen))
      << Narrow(seen);
}

TEST_F(RealServer, AServerKilledBeforeTheRequestFailsItAtOnce) {
  ASSERT_TRUE(server_.Start());
  HostTable host = Host(dumps_);
  CrashServerClient client(&host.table, MiniDumpNormal);
  ASSERT_TRUE(Register(client));
  server_.Kill();

  const RequestOutcome outcome = RequestFromThread(client, nullptr);
  EXPECT_FALSE(outcome.dumped);
  EXPECT_LT(outcome.elapsed_ms, kServerDumpTimeoutMs / 2)
      << "ended by the time-out, not by the liveness handle";
  EXPECT_TRUE(ListFiles(dumps_).empty());
}

TEST_F(RealServer, ADumpDirectoryThatCannotBeCreatedFailsTheRequestAtOnce) {
  ASSERT_TRUE(WriteWholeFile(dir_.Child(L"file"), "not a directory"));
  ASSERT_TRUE(server_.Start(L"--once"));
  HostTable host = Host(dir_.Child(L"file\\dumps"));
  CrashServerClient client(&host.table, MiniDumpNormal);
  ASSERT_TRUE(Register(client));

  const RequestOutcome outcome = RequestFromThread(client, nullptr);
  EXPECT_FALSE(outcome.dumped);
  EXPECT_LT(outcome.elapsed_ms, kServerDumpTimeoutMs / 2)
      << "ended by the time-out, not by the liveness handle";
  EXPECT_EQ(server_.WaitForExit(kFixtureWaitMs), static_cast<DWORD>(server::kExitDumpFailed));
  EXPECT_FALSE(FileExists(record_)) << "no bug reporter without a dump";
}

// Sends `bytes` of `message` as one transaction; true when a reply came.
bool Transact(HANDLE pipe, const PipeMessage& message, DWORD bytes, PipeMessage& reply) {
  DWORD received = 0;
  reply = PipeMessage();
  return TransactNamedPipe(pipe, const_cast<PipeMessage*>(&message), bytes, &reply,
                           sizeof(reply), &received, nullptr) != FALSE;
}

TEST_F(RealServer, MisbehavingClientsAreDroppedWhileOthersRegister) {
  ASSERT_TRUE(server_.Start());
  HostTable host = Host(dumps_);
  CrashServerClient fields(&host.table, MiniDumpNormal);
  const PipeMessage valid = fields.MakeRegisterRequest(GetCurrentProcessId());

  // Connected and silent for the whole test: holds a registration open.
  UniqueFile silent(OpenRawClient());
  ASSERT_TRUE(silent);

  struct Case {
    const char* name;
    void (*change)(PipeMessage&);
    DWORD bytes;
  };
  const Case refused[] = {
      {"another process's id", [](PipeMessage& m) { m.peer_id += 4; }, 44},
      {"kind 3", [](PipeMessage& m) { m.kind = kRegisterConfirm; }, 44},
      {"20 bytes", [](PipeMessage&) {}, 20},
      {"no table", [](PipeMessage& m) { m.info_entry_count = 0; }, 44},
  };
  for (const Case& c : refused) {
    PipeMessage request = valid;
    c.change(request);
    UniqueFile pipe(OpenRawClient(kPipeBusyWaitMs));
    ASSERT_TRUE(pipe) << c.name;
    PipeMessage reply;
    EXPECT_FALSE(Transact(pipe.Get(), request, c.bytes, reply)) << c.name << ": no reply";
  }

  // A reply that is never confirmed: the server drops the client and takes
  // back the three handles it gave, which were never the client's.
  {
    UniqueFile pipe(OpenRawClient(kPipeBusyWaitMs));
    ASSERT_TRUE(pipe);
    PipeMessage reply;
    ASSERT_TRUE(Transact(pipe.Get(), valid, sizeof(valid), reply));
    ASSERT_TRUE(IsWellFormedReply(reply));
    EXPECT_EQ(reply.peer_id, server_.process_id());
    pipe.Reset();
    // Nothing else is opened meanwhile, so no other handle takes a value.
    auto given_open = [&reply] {
      DWORD flags = 0;
      int open = 0;
      for (uint32_t value : {reply.request_event, reply.done_event, reply.liveness_handle}) {
        if (GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)),
                                 &flags)) {
          ++open;
        }
      }
      return open;
    };
    const DWORD start = GetTickCount();
    while (given_open() > 0 && GetTickCount() - start < kFixtureWaitMs) Sleep(10);
    EXPECT_EQ(0, given_open()) << "the server left handles of a dropped registration";
  }

  CrashServerClient client(&host.table, MiniDumpNormal);
  EXPECT_TRUE(Register(client)) << "held up by the silent client";
  EXPECT_EQ(client.server_id(), server_.process_id());
}

}  // namespace
}  // namespace test
}  // namespace crash
