// The registration's wire records and the client's own fields, checked as
// values: no pipe, no server.
#include <gtest/gtest.h>

#include <cstring>

#include "server_client/server_client.h"

namespace crash {
namespace {

// One change to a valid message, and whether the check still accepts it.
struct MessageCase {
  const char* name;
  void (*change)(PipeMessage&);
  bool accepted;
};

PipeMessage ValidReply() {
  PipeMessage reply = {};
  reply.kind = kRegisterReply;
  reply.peer_id = 77;
  reply.request_event = 0x104;
  reply.done_event = 0x108;
  reply.liveness_handle = 0x10c;
  return reply;
}

TEST(PipeMessage, WellFormedReplyNeedsKindTwoAPeerAndThreeDistinctHandles) {
  const MessageCase cases[] = {
      {"valid", [](PipeMessage&) {}, true},
      {"ignored fields set", [](PipeMessage& m) { m.minidump_flags = m.info_entry_count = 9; }, true},
      {"kind 1", [](PipeMessage& m) { m.kind = kRegisterRequest; }, false},
      {"kind 3", [](PipeMessage& m) { m.kind = kRegisterConfirm; }, false},
      {"kind 0", [](PipeMessage& m) { m.kind = 0; }, false},
      {"peer 0", [](PipeMessage& m) { m.peer_id = 0; }, false},
      {"request event 0", [](PipeMessage& m) { m.request_event = 0; }, false},
      {"done event 0", [](PipeMessage& m) { m.done_event = 0; }, false},
      {"liveness 0", [](PipeMessage& m) { m.liveness_handle = 0; }, false},
      {"request twice", [](PipeMessage& m) { m.done_event = m.request_event; }, false},
      {"liveness twice", [](PipeMessage& m) { m.liveness_handle = m.done_event; }, false},
      {"current process", [](PipeMessage& m) { m.liveness_handle = 0xFFFFFFFF; }, false},
      {"current thread", [](PipeMessage& m) { m.request_event = 0xFFFFFFFE; }, false},
      // The low two bits of a value are ignored by the system.
      {"one handle, three tags",
       [](PipeMessage& m) {
         m.done_event = m.request_event | 1;
         m.liveness_handle = m.request_event | 2;
       },
       false},
      {"done is request tagged", [](PipeMessage& m) { m.done_event = m.request_event | 3; }, false},
      {"liveness is done tagged", [](PipeMessage& m) { m.liveness_handle = m.done_event | 1; },
       false},
      {"request is liveness tagged", [](PipeMessage& m) { m.request_event = m.liveness_handle | 2; },
       false},
      {"tag bits alone", [](PipeMessage& m) { m.done_event = 3; }, false},
      {"tagged but distinct", [](PipeMessage& m) { m.done_event = 0x109; }, true},
  };
  for (const MessageCase& c : cases) {
    PipeMessage reply = ValidReply();
    c.change(reply);
    EXPECT_EQ(IsWellFormedReply(reply), c.accepted) << c.name;
  }
}

TEST(PipeMessage, HandleValuesAreTheSameWhenTheyDifferOnlyInTheTagBits) {
  EXPECT_TRUE(IsSameHandleValue(0x104, 0x104));
  EXPECT_TRUE(IsSameHandleValue(0x104, 0x107));
  EXPECT_TRUE(IsSameHandleValue(0x105, 0x106));
  EXPECT_FALSE(IsSameHandleValue(0x104, 0x108));
  EXPECT_FALSE(IsSameHandleValue(0x104, 0x80000104));
}

TEST(PipeMessage, ConfirmIsKindThreeAndFortyZeroBytes) {
  const PipeMessage confirm = MakeRegisterConfirm();
  unsigned char bytes[sizeof(confirm)];
  std::memcpy(bytes, &confirm, sizeof(bytes));
  const unsigned char expected[44] = {3};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof(expected)), 0);
}

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

TEST(CrashServerClient, RequestNamesTheClientsOwnFieldsAndTable) {
  ClientInfoEntry entries[kClientInfoCount] = {};
  CopyText(entries[0].name, kNameUnits, kPidName);
  CopyText(entries[0].value, kValueUnits, L"4711");
  const ClientInfoTable table = {entries, kClientInfoCount};
  CrashServerClient client(&table, MiniDumpWithFullMemory);

  const PipeMessage request = client.MakeRegisterRequest(0x1234);
  EXPECT_EQ(request.kind, 1u);
  EXPECT_EQ(request.peer_id, 0x1234u) << "the process id, not the table's PID";
  EXPECT_EQ(request.minidump_flags, static_cast<uint32_t>(MiniDumpWithFullMemory));
  EXPECT_EQ(request.thread_id_address, Address(&client.crash_fields().thread_id));
  EXPECT_EQ(request.exception_address, Address(&client.crash_fields().exception));
  EXPECT_EQ(request.assertion_address, Address(&client.crash_fields().assertion));
  EXPECT_EQ(request.info_entries_address, Address(entries));
  EXPECT_EQ(request.info_entry_count, 5u);
  EXPECT_EQ(request.request_event, 0u);
  EXPECT_EQ(request.done_event, 0u);
  EXPECT_EQ(request.liveness_handle, 0u);
}

TEST(CrashServerClient, WithoutATableTheRequestNamesNone) {
  CrashServerClient client(nullptr, MiniDumpNormal);
  const PipeMessage request = client.MakeRegisterRequest(8);
  EXPECT_EQ(request.info_entries_address, 0u);
  EXPECT_EQ(request.info_entry_count, 0u);
  EXPECT_EQ(request.minidump_flags, 0u);
}

TEST(CrashServerClient, StartsUnregisteredWithEveryFieldZero) {
  ClientInfoEntry entries[2] = {};
  const ClientInfoTable table = {entries, 2};
  CrashServerClient client(&table, MiniDumpNormal);
  EXPECT_STREQ(client.pipe_name(), L"\\\\.\\pipe\\kx\\dorvi");
  EXPECT_EQ(wcslen(client.pipe_name()), 17u);
  EXPECT_EQ(client.client_info().entries, entries);
  EXPECT_EQ(client.client_info().count, 2);
  EXPECT_FALSE(client.IsRegistered());
  EXPECT_EQ(client.server_id(), 0u);
  EXPECT_EQ(client.crash_fields().thread_id, 0u);
  EXPECT_EQ(client.crash_fields().exception, nullptr);
  const AssertionInfo zero = {};
  EXPECT_EQ(std::memcmp(&client.crash_fields().assertion, &zero, sizeof(zero)), 0);
}

TEST(CrashServerClient, RegisteringWithoutAPipeFails) {
  CrashServerClient client(nullptr, MiniDumpNormal);
  EXPECT_FALSE(client.RegisterWithServer(nullptr));
  EXPECT_FALSE(client.RegisterWithServer(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(client.IsRegistered());
}

// The server's half.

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
  const MessageCase cases[] = {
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
  for (const MessageCase& c : cases) {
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

}  // namespace
}  // namespace crash
