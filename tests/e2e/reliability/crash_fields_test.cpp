// A registered client whose crash fields describe a crash that cannot be,
// or cannot be read at all: a context of noise, a stack pointer far from
// any stack, no exception, a thread that is not the client's, a
// runtime-error record of noise, exception pointers (or the record they
// point at) that cannot be read. The system's writer, handed unreadable
// pointers as the client's own, reads on with what it never got and can
// take the server down, and with the server every other host's dumps. The
// server answers each within the client's bound and serves on.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raw_client.h"

namespace crash {
namespace test {
namespace {

constexpr DWORD kNoiseBytes = 4096;

// What the crash fields are made to hold, at the request.
struct Garbage {
  UniqueHandle other_thread_owner;
  unsigned char* noise = nullptr;
  uint32_t unmapped = 0;
};

struct FieldsCase {
  const char* name;
  void (*fill)(CrashFields& fields, TestException& real, const Garbage& garbage);
};

void PrintTo(const FieldsCase& c, std::ostream* out) { *out << c.name; }

std::string FieldsCaseName(const ::testing::TestParamInfo<FieldsCase>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

EXCEPTION_POINTERS* At(uint32_t address) {
  return reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<uintptr_t>(address));
}

// Lives as long as the test: the pointers of a case that points the real
// exception's parts elsewhere.
EXCEPTION_POINTERS spoiled_pointers = {};

class GarbageCrashFields : public HostsAndServer,
                           public ::testing::WithParamInterface<FieldsCase> {};

const FieldsCase kCases[] = {
    // Crashes that cannot be.
    {"a context of noise",
     [](CrashFields& f, TestException& real, const Garbage& g) {
       spoiled_pointers = {&real.record, reinterpret_cast<CONTEXT*>(g.noise)};
       f.exception = &spoiled_pointers;
     }},
    {"a stack pointer far from any stack",
     [](CrashFields& f, TestException& real, const Garbage&) {
       real.context.Esp = 0x7FFE0000u;
       f.exception = &real.pointers;
     }},
    {"a stack pointer above its stack",
     [](CrashFields& f, TestException& real, const Garbage&) {
       real.context.Esp += 0x00100000u;
       f.exception = &real.pointers;
     }},
    {"no exception pointers",
     [](CrashFields& f, TestException&, const Garbage&) { f.exception = nullptr; }},
    {"a thread of no process",
     [](CrashFields& f, TestException& real, const Garbage&) {
       f.thread_id = 0xFFFFFFF0u;
       f.exception = &real.pointers;
     }},
    {"a thread of another process",
     [](CrashFields& f, TestException& real, const Garbage& g) {
       f.thread_id = GetThreadId(g.other_thread_owner.Get());
       f.exception = &real.pointers;
     }},
    {"a runtime-error record of noise",
     [](CrashFields& f, TestException& real, const Garbage& g) {
       std::memcpy(&f.assertion, g.noise, sizeof(f.assertion));
       f.assertion.type |= 0x100;
       f.exception = &real.pointers;
     }},
    // Exceptions that cannot be read.
    {"exception pointers to unmapped memory",
     [](CrashFields& f, TestException&, const Garbage& g) { f.exception = At(g.unmapped); }},
    {"exception pointers into the kernel's range",
     [](CrashFields& f, TestException&, const Garbage&) { f.exception = At(0x80000000u); }},
    {"exception pointers to noise",
     [](CrashFields& f, TestException&, const Garbage& g) {
       f.exception = reinterpret_cast<EXCEPTION_POINTERS*>(g.noise);
     }},
    {"an exception record that cannot be read",
     [](CrashFields& f, TestException& real, const Garbage& g) {
       spoiled_pointers = {reinterpret_cast<EXCEPTION_RECORD*>(At(g.unmapped)), &real.context};
       f.exception = &spoiled_pointers;
     }},
};

TEST_P(GarbageCrashFields, AreAnsweredAndTheServerServesOn) {
  const FieldsCase& c = GetParam();
  ASSERT_TRUE(server_.Start());
  const std::wstring dmpdir = scratch_.Child(L"dumps");
  HostTable table(kHostPid, kHostVid, L"", L"", dmpdir);
  ASSERT_TRUE(table.filled);

  Garbage garbage;
  std::vector<unsigned char> noise(kNoiseBytes);
  std::mt19937 random(4711);
  for (unsigned char& byte : noise) byte = static_cast<unsigned char>(random());
  garbage.noise = noise.data();
  void* gone = VirtualAlloc(nullptr, kNoiseBytes, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_TRUE(gone);
  garbage.unmapped = Address(gone);
  VirtualFree(gone, 0, MEM_RELEASE);
  // A thread of the server's: surely no thread of this process.
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot.Get(), &entry); more && !garbage.other_thread_owner;
       more = Thread32Next(snapshot.Get(), &entry)) {
    if (entry.th32OwnerProcessID == server_.process_id()) {
      garbage.other_thread_owner.Reset(
          OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
    }
  }
  ASSERT_TRUE(garbage.other_thread_owner);

  CrashFields fields = {};
  RawRegistration registration = RegisterByHand(RequestFor(fields, table.entries, 5));
  ASSERT_TRUE(registration.ok());
  TestException real(EXCEPTION_ACCESS_VIOLATION);
  fields.thread_id = GetCurrentThreadId();
  c.fill(fields, real, garbage);
  ASSERT_TRUE(SetEvent(registration.request_event.Get()));
  const HANDLE waits[] = {registration.done_event.Get(), registration.liveness.Get()};
  const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, kServerDumpTimeoutMs);
  std::printf("%s: %s\n", c.name,
              woken == WAIT_OBJECT_0 ? "dumped"
              : woken == WAIT_TIMEOUT ? "no answer"
                                      : "dropped");
  EXPECT_NE(static_cast<DWORD>(WAIT_TIMEOUT), woken) << "no answer within the client's bound";

  ASSERT_EQ(STILL_ACTIVE, server_.WaitForExit(0)) << "the server died";
  CrashServerClient next(&table.table, MiniDumpNormal);
  UniqueHandle pipe(next.OpenServerPipe());
  EXPECT_TRUE(pipe && next.RegisterWithServer(pipe.Get())) << "the next registration";
}

INSTANTIATE_TEST_SUITE_P(Server, GarbageCrashFields, ::testing::ValuesIn(kCases), FieldsCaseName);

}  // namespace
}  // namespace test
}  // namespace crash
