// A registration of this very process whose crash fields are then made to
// describe a crash that cannot be, and a dump requested with them: the
// server's answer, and whether it lives on to serve the next registration.
#pragma once

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raw_client.h"

namespace crash {
namespace test {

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

inline void PrintTo(const FieldsCase& c, std::ostream* out) { *out << c.name; }

inline std::string FieldsCaseName(const ::testing::TestParamInfo<FieldsCase>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

inline EXCEPTION_POINTERS* At(uint32_t address) {
  return reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<uintptr_t>(address));
}

// Lives as long as the test: the pointers of a case that points the real
// exception's parts elsewhere.
inline EXCEPTION_POINTERS spoiled_pointers = {};

class GarbageCrashFields : public HostsAndServer,
                           public ::testing::WithParamInterface<FieldsCase> {
 protected:
  void ExpectAnsweredAndServedOn(const FieldsCase& c) {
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
};

}  // namespace test
}  // namespace crash
