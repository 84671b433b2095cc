// The crash server's own decisions: which messages it accepts, how it names
// a dump, what it puts in it and how it reads its command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "module/arguments.h"
#include "server_logic.h"

namespace crash {
namespace {

using namespace server;

constexpr DWORD kClientPid = 0x2a0;

PipeMessage ValidRequest() {
  PipeMessage request = {};
  request.kind = kRegisterRequest;
  request.peer_id = kClientPid;
  request.minidump_flags = MiniDumpNormal;
  request.thread_id_address = 0x10000;
  request.exception_address = 0x10004;
  request.assertion_address = 0x10008;
  request.info_entries_address = 0x20000;
  request.info_entry_count = kClientInfoCount;
  return request;
}

TEST(RegisterRequestCheck, AcceptsOnlyAWholeRequestFromThePipesOwnClient) {
  struct Case {
    const char* name;
    void (*change)(PipeMessage&);
    bool accepted;
  };
  const Case cases[] = {
      {"valid", [](PipeMessage&) {}, true},
      {"full memory", [](PipeMessage& m) { m.minidump_flags = MiniDumpWithFullMemory; }, true},
      {"largest table", [](PipeMessage& m) { m.info_entry_count = kMaxClientInfoEntries; }, true},
      {"kind 2", [](PipeMessage& m) { m.kind = kRegisterReply; }, false},
      {"kind 3", [](PipeMessage& m) { m.kind = kRegisterConfirm; }, false},
      {"another process", [](PipeMessage& m) { m.peer_id = kClientPid + 4; }, false},
      {"peer 0", [](PipeMessage& m) { m.peer_id = 0; }, false},
      {"unknown dump flag", [](PipeMessage& m) { m.minidump_flags = 0x80000000; }, false},
      {"no thread id field", [](PipeMessage& m) { m.thread_id_address = 0; }, false},
      {"no exception field", [](PipeMessage& m) { m.exception_address = 0; }, false},
      {"no assertion field", [](PipeMessage& m) { m.assertion_address = 0; }, false},
      {"no table", [](PipeMessage& m) { m.info_entries_address = 0; }, false},
      {"empty table", [](PipeMessage& m) { m.info_entry_count = 0; }, false},
      {"table too long", [](PipeMessage& m) { m.info_entry_count = kMaxClientInfoEntries + 1; }, false},
      {"request event set", [](PipeMessage& m) { m.request_event = 4; }, false},
      {"done event set", [](PipeMessage& m) { m.done_event = 4; }, false},
      {"liveness set", [](PipeMessage& m) { m.liveness_handle = 4; }, false},
  };
  for (const Case& c : cases) {
    PipeMessage request = ValidRequest();
    c.change(request);
    EXPECT_EQ(IsValidRegisterRequest(request, sizeof(request), kClientPid), c.accepted) << c.name;
  }
  EXPECT_FALSE(IsValidRegisterRequest(ValidRequest(), 43, kClientPid)) << "short";
  EXPECT_FALSE(IsValidRegisterRequest(ValidRequest(), 0, kClientPid)) << "empty";
}

TEST(RegisterConfirmCheck, AcceptsExactlyTheClientsConfirmation) {
  const PipeMessage confirm = MakeRegisterConfirm();
  EXPECT_TRUE(IsValidRegisterConfirm(confirm, sizeof(confirm)));
  EXPECT_FALSE(IsValidRegisterConfirm(confirm, 40));
  PipeMessage other = confirm;
  other.liveness_handle = 1;
  EXPECT_FALSE(IsValidRegisterConfirm(other, sizeof(other)));
  EXPECT_FALSE(IsValidRegisterConfirm(ValidRequest(), sizeof(PipeMessage)));
}

TEST(RegisterReply, IsWhatTheClientAccepts) {
  const PipeMessage reply = MakeRegisterReply(99, 0x10, 0x14, 0x18);
  EXPECT_TRUE(IsWellFormedReply(reply));
  EXPECT_EQ(reply.peer_id, 99u);
  EXPECT_EQ(reply.request_event, 0x10u);
  EXPECT_EQ(reply.done_event, 0x14u);
  EXPECT_EQ(reply.liveness_handle, 0x18u);
  EXPECT_EQ(reply.thread_id_address | reply.info_entry_count | reply.minidump_flags, 0u);
}

void Set(ClientInfoEntry& entry, const wchar_t* name, const wchar_t* value) {
  CopyText(entry.name, kNameUnits, name);
  CopyText(entry.value, kValueUnits, value);
}

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
  SYSTEMTIME t = {};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wMilliseconds = ms;
  return t;
}

TEST(ServerDumpPath, NamesTheDumpLikeAnInProcessOneAtTheTimeOfTheDump) {
  ClientInfoEntry entries[kClientInfoCount] = {};
  ASSERT_TRUE(FillClientInfo(4711, L"3.2.1", L"C:\\r.exe", L"", L"D:\\CrashDumps\\App", entries));
  wchar_t path[kPathUnits];
  ASSERT_TRUE(ComposeServerDumpPath(entries, kClientInfoCount, Time(2024, 3, 5, 7, 8, 9, 45), path));
  EXPECT_STREQ(path, L"D:\\CrashDumps\\App\\4711_3.2.1_20240305070809045.dmp");
}

TEST(ServerDumpPath, TheLastEntryOfANameWinsAndMissingOnesStayEmpty) {
  ClientInfoEntry entries[3] = {};
  Set(entries[0], L"DMPDIR", L"C:\\first");
  Set(entries[1], L"DMPDIR", L"C:\\second");
  Set(entries[2], L"pid", L"1");
  wchar_t path[kPathUnits];
  ASSERT_TRUE(ComposeServerDumpPath(entries, 3, Time(2024, 12, 31, 23, 59, 59, 999), path));
  EXPECT_STREQ(path, L"C:\\second\\__20241231235959999.dmp");
}

TEST(ServerDumpPath, OnlyAnAbsoluteDrivePathIsADirectoryToServe) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"C:\\dumps", true},    {L"z:\\", true},       {L"C:drive relative", false},
      {L"relative\\dumps", false}, {L"\\\\server\\share", false}, {L"1:\\x", false},
      {L"", false},             {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbsoluteDrivePath(c.first), c.second);
}

TEST(ServerReporter, OnlyNoneOrAnAbsoluteDrivePathIsStartedByTheServer) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"C:\\Program Files\\App\\reporter.exe", true},
      {L"", true},
      {nullptr, true},
      {L"reporter.exe", false},
      {L"bin\\reporter.exe", false},
      {L"..\\reporter.exe", false},
      {L"C:reporter.exe", false},
      {L"\\reporter.exe", false},
      {L"\\\\server\\share\\reporter.exe", false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(IsServableReporter(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST(ServerDumpPath, ATakenNameMovesOnByOneMillisecondAcrossEveryBoundary) {
  struct Case {
    SYSTEMTIME from;
    const wchar_t* expected_id;
  };
  const Case cases[] = {
      {Time(2024, 3, 5, 7, 8, 9, 45), L"20240305070809046"},
      {Time(2024, 12, 31, 23, 59, 59, 999), L"20250101000000000"},
      {Time(2024, 2, 28, 23, 59, 59, 999), L"20240229000000000"},
  };
  for (const Case& c : cases) {
    wchar_t id[kDumpIdUnits];
    ASSERT_TRUE(FormatDumpId(NextMillisecond(c.from), id));
    EXPECT_STREQ(id, c.expected_id);
  }
}

TEST(ServerDumpPath, NoDirectoryOrAPathTooLongGivesNone) {
  ClientInfoEntry entries[3] = {};
  Set(entries[0], L"PID", L"1");
  wchar_t path[kPathUnits];
  const SYSTEMTIME t = Time(2024, 1, 1, 0, 0, 0, 0);
  EXPECT_FALSE(ComposeServerDumpPath(entries, 1, t, path));
  Set(entries[1], L"DMPDIR", L"");
  EXPECT_FALSE(ComposeServerDumpPath(entries, 2, t, path));
  const std::wstring long_dir = L"C:\\" + std::wstring(250, L'd');
  Set(entries[1], L"DMPDIR", long_dir.c_str());
  Set(entries[2], L"VID", L"1.0.0");
  EXPECT_FALSE(ComposeServerDumpPath(entries, 3, t, path));
  EXPECT_STREQ(path, L"");
  EXPECT_FALSE(ComposeServerDumpPath(nullptr, 0, t, path));
}

TEST(ClientInfoFromAnotherProcess, EveryTextEndsInsideItsField) {
  ClientInfoEntry entries[2];
  std::memset(entries, 'x', sizeof(entries));
  TerminateClientInfo(entries, 2);
  for (const ClientInfoEntry& entry : entries) {
    EXPECT_EQ(wcslen(entry.name), static_cast<size_t>(kNameUnits - 1));
    EXPECT_EQ(wcslen(entry.value), static_cast<size_t>(kValueUnits - 1));
  }
}

TEST(ServerDumpStreams, OnlyTheRequesterIsValidAndAnAssertionNeedsAType) {
  const HandlerInfoStream info = MakeServerHandlerInfo(0x1c4);
  EXPECT_EQ(info.valid_flags, 2u);
  EXPECT_EQ(info.writer_thread_id, 0u);
  EXPECT_EQ(info.requester_thread_id, 0x1c4u);

  AssertionInfo record = {};
  EXPECT_FALSE(CarriesAssertion(record));
  record.type = kAssertionInvalidParameter;
  EXPECT_TRUE(CarriesAssertion(record));
  record.type = kAssertionPureCall;
  EXPECT_TRUE(CarriesAssertion(record));
}

TEST(ServerArguments, ReadsEveryOptionAndRefusesTheRest) {
  struct Case {
    std::vector<const wchar_t*> argv;
    bool parsed;
    bool help;
    bool once;
    const wchar_t* ready_event;
  };
  const Case cases[] = {
      {{L"crash_server"}, true, false, false, nullptr},
      {{L"crash_server", L"--once"}, true, false, true, nullptr},
      {{L"crash_server", L"--help"}, true, true, false, nullptr},
      {{L"crash_server", L"/?"}, true, true, false, nullptr},
      {{L"crash_server", L"--ready-event", L"Local\\r", L"--once"}, true, false, true, L"Local\\r"},
      {{L"crash_server", L"--ready-event"}, false, false, false, nullptr},
      {{L"crash_server", L"--ready-event", L""}, false, false, false, nullptr},
      {{L"crash_server", L"--twice"}, false, false, false, nullptr},
      {{L"crash_server", L"once"}, false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    ServerOptions options;
    const bool parsed =
        ParseServerArguments(static_cast<int>(c.argv.size()), c.argv.data(), options);
    const std::string line = testing::PrintToString(c.argv.size()) + " arguments";
    ASSERT_EQ(parsed, c.parsed) << line;
    if (!parsed) continue;
    EXPECT_EQ(options.help, c.help) << line;
    EXPECT_EQ(options.once, c.once) << line;
    if (c.ready_event == nullptr) {
      EXPECT_EQ(options.ready_event, nullptr) << line;
    } else {
      EXPECT_STREQ(options.ready_event, c.ready_event) << line;
    }
  }
}

}  // namespace
}  // namespace crash
