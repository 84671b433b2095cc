// Generated registration requests sent to the real server by a client the
// test plays: random bytes, and well-formed requests with one field made
// wrong (addresses unmapped, in the kernel's range, unreadable, pointing at
// code or at garbage; entry counts from none to billions). The server
// answers exactly the valid ones, survives all of them, writes nothing
// outside the table's DMPDIR, and then serves a real host.
#include <atomic>
#include <cstring>
#include <map>

#include "raw_client.h"

namespace crash {
namespace test {
namespace {

constexpr char kCountVariable[] = "CRASH_STRESS_REQUESTS";
constexpr char kSeedVariable[] = "CRASH_STRESS_REQUEST_SEED";
constexpr unsigned long kDefaultRequests = 3000;
constexpr size_t kMaxRequestBytes = 100;
// Registrations kept (confirmed); the others are dropped by the client.
constexpr unsigned long kMaxConfirmed = 64;
// Connections that never send a request, held while the others run.
constexpr int kSilentClients = 4;
constexpr DWORD kPageBytes = 4096;
constexpr uint32_t kTableEntries = 5;
constexpr uint32_t kReadableEntries = kPageBytes / sizeof(ClientInfoEntry);
static_assert(kReadableEntries == kTableEntries + 1, "one spare entry on the table's page");

// The places a request can point at in this process.
struct Memory {
  explicit Memory(const std::wstring& dmpdir) {
    // The table at the start of a page whose next page is reserved only.
    // A seventh entry names DMPDIR again, with its value on that page: a
    // read of more than six entries fails, or (under Wine, which reads
    // reserved memory of another process as zeros) ends in an empty DMPDIR.
    table_region = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 2 * kPageBytes, MEM_RESERVE, PAGE_NOACCESS));
    VirtualAlloc(table_region, kPageBytes, MEM_COMMIT, PAGE_READWRITE);
    table = reinterpret_cast<ClientInfoEntry*>(table_region);
    const wchar_t* names[kTableEntries] = {kPidName, kVidName, kCmdName, kParaName, kDmpDirName};
    const wchar_t* values[kTableEntries] = {L"4711", L"fuzz", L"", L"", dmpdir.c_str()};
    for (uint32_t i = 0; i < kTableEntries; ++i) {
      CopyText(table[i].name, kNameUnits, names[i]);
      CopyText(table[i].value, kValueUnits, values[i]);
    }
    CopyText(table[kReadableEntries].name, kNameUnits, kDmpDirName);
    garbage = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, kPageBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    no_access = VirtualAlloc(nullptr, kPageBytes, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    void* gone = VirtualAlloc(nullptr, kPageBytes, MEM_RESERVE, PAGE_NOACCESS);
    unmapped = Address(gone);
    VirtualFree(gone, 0, MEM_RELEASE);
    fields = static_cast<CrashFields*>(
        VirtualAlloc(nullptr, kPageBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  ~Memory() {
    VirtualFree(table_region, 0, MEM_RELEASE);
    VirtualFree(garbage, 0, MEM_RELEASE);
    VirtualFree(no_access, 0, MEM_RELEASE);
    VirtualFree(fields, 0, MEM_RELEASE);
  }
  bool ok() const { return table_region && garbage && no_access && fields && unmapped != 0; }

  unsigned char* table_region = nullptr;
  ClientInfoEntry* table = nullptr;
  unsigned char* garbage = nullptr;
  void* no_access = nullptr;
  uint32_t unmapped = 0;
  CrashFields* fields = nullptr;
};

struct Request {
  unsigned char bytes[kMaxRequestBytes] = {};
  DWORD size = 0;
  const char* kind = "";
  bool valid = false;
};

class RequestGenerator {
 public:
  RequestGenerator(uint32_t seed, const Memory& memory) : random_(seed), memory_(memory) {}

  Request Next() {
    Request request;
    switch (Below(5)) {
      case 0:
        request.kind = "random";
        request.size = 1 + Below(kMaxRequestBytes);
        for (DWORD i = 0; i < request.size; ++i) request.bytes[i] = Byte();
        break;
      case 1:
        request.kind = "valid";
        WellFormed(request);
        request.valid = true;
        break;
      default:
        request.kind = "spoiled";
        WellFormed(request);
        Spoil(request);
        break;
    }
    return request;
  }

  // Fresh garbage for the page that requests point at as wrong data.
  void ScrambleGarbage() {
    for (DWORD i = 0; i < kPageBytes; ++i) memory_.garbage[i] = Byte();
  }

  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
  uint32_t Any() { return static_cast<uint32_t>(random_()); }
  unsigned char Byte() { return static_cast<unsigned char>(Below(256)); }

 private:
  void WellFormed(Request& request) {
    const PipeMessage m = RequestFor(*memory_.fields, memory_.table, kTableEntries + Below(2));
    std::memcpy(request.bytes, &m, sizeof(m));
    request.size = sizeof(m);
  }

  // Somewhere a client's address must not lead.
  uint32_t WrongAddress() {
    const uint32_t places[] = {
        0,
        memory_.unmapped,
        0x80000000u,
        0xC0000000u,
        0xFFFFF000u,
        0xFFFFFFFFu - Below(64),
        Address(memory_.no_access),
        Address(memory_.garbage) + Below(kPageBytes),
        Address(reinterpret_cast<const void*>(&CountHandlesOf)),
        // The table's own page beyond its entries, and the page after it.
        Address(memory_.table + kTableEntries + 1),
        Address(memory_.table_region + kPageBytes),
        // The table one unit off: every name reads wrong.
        Address(memory_.table_region + sizeof(wchar_t)),
        Any(),
    };
    return places[Below(sizeof(places) / sizeof(places[0]))];
  }

  void Spoil(Request& request) {
    PipeMessage m;
    std::memcpy(&m, request.bytes, sizeof(m));
    switch (Below(9)) {
      case 0: {
        const uint32_t kinds[] = {0, kRegisterReply, kRegisterConfirm, Any() | 8};
        m.kind = kinds[Below(4)];
        break;
      }
      case 1: {
        const uint32_t peers[] = {0, GetCurrentProcessId() + 4, Any() | 1};
        m.peer_id = peers[Below(3)];
        break;
      }
      case 2:
        m.minidump_flags = Any() | 0x80000000u;
        break;
      case 3: {
        uint32_t* fields[] = {&m.thread_id_address, &m.exception_address, &m.assertion_address};
        *fields[Below(3)] = 0;
        break;
      }
      case 4:
        m.info_entries_address = WrongAddress();
        break;
      case 5: {
        const uint32_t counts[] = {0,  1,           kTableEntries - 1, kTableEntries + 2,
                                   64, 65,          0x7FFFFFFFu,       0x80000000u,
                                   0xFFFFFFFFu, Any() | 128};
        m.info_entry_count = counts[Below(sizeof(counts) / sizeof(counts[0]))];
        break;
      }
      case 6: {
        uint32_t* handles[] = {&m.request_event, &m.done_event, &m.liveness_handle};
        *handles[Below(3)] = Any() | 1;
        break;
      }
      case 7:
        request.size = 1 + Below(sizeof(PipeMessage) - 1);
        break;
      default:
        request.size = sizeof(PipeMessage) + 1 + Below(kMaxRequestBytes - sizeof(PipeMessage));
        for (DWORD i = sizeof(PipeMessage); i < request.size; ++i) request.bytes[i] = Byte();
        break;
    }
    std::memcpy(request.bytes, &m, sizeof(m));
  }

  std::mt19937 random_;
  const Memory& memory_;
};

// A registration the server answered, with the handles it gave.
struct Registration {
  UniqueHandle request_event;
  UniqueHandle done_event;
  UniqueHandle liveness;
};

class GeneratedRequests : public HostsAndServer {};

TEST_F(GeneratedRequests, AreAnsweredOnlyWhenValidAndLeaveTheServerServing) {
  const unsigned long count = EnvironmentNumber(kCountVariable, kDefaultRequests);
  const uint32_t seed = SeedFrom(kSeedVariable);
  const std::wstring fuzz_dmpdir = scratch_.Child(L"fuzz dumps");
  Memory memory(fuzz_dmpdir);
  ASSERT_TRUE(memory.ok());
  RequestGenerator generator(seed, memory);
  ASSERT_TRUE(server_.Start());
  const std::set<std::wstring> before = Tree(scratch_.path());

  std::vector<UniqueFile> silent;
  for (int i = 0; i < kSilentClients; ++i) silent.push_back(OpenClient());

  std::map<std::string, unsigned long> kinds;
  unsigned long answered = 0;
  unsigned long wrong = 0;
  std::vector<Registration> kept;
  for (unsigned long i = 0; i < count && wrong < 10; ++i) {
    generator.ScrambleGarbage();
    const Request request = generator.Next();
    ++kinds[request.kind];
    UniqueFile pipe = OpenClient();
    if (!pipe) {
      ADD_FAILURE() << "request " << i << ": the server's pipe cannot be opened";
      break;
    }
    WriteBytes(pipe.Get(), request.bytes, request.size);
    unsigned char answer[kMaxRequestBytes] = {};
    DWORD bytes = 0;
    const bool read = ReadBytes(pipe.Get(), answer, sizeof(answer), bytes);
    PipeMessage reply = {};
    std::memcpy(&reply, answer, sizeof(reply));
    const bool replied = read && bytes == sizeof(PipeMessage) && IsWellFormedReply(reply);
    if (replied) ++answered;
    if (replied != request.valid) {
      ++wrong;
      PipeMessage sent = {};
      std::memcpy(&sent, request.bytes, sizeof(sent));
      ADD_FAILURE() << "request " << i << " (" << request.kind << ", " << request.size
                    << " bytes): " << (replied ? "answered" : "refused") << std::hex
                    << "; kind " << sent.kind << " peer " << sent.peer_id << " flags "
                    << sent.minidump_flags << " fields " << sent.thread_id_address << " "
                    << sent.exception_address << " " << sent.assertion_address << " table "
                    << sent.info_entries_address << " count " << sent.info_entry_count
                    << " handles " << sent.request_event << " " << sent.done_event << " "
                    << sent.liveness_handle;
    }
    if (!replied) continue;
    Registration given;
    given.request_event.Reset(FromValue(reply.request_event));
    given.done_event.Reset(FromValue(reply.done_event));
    given.liveness.Reset(FromValue(reply.liveness_handle));
    // Confirmed, confirmed wrongly, or left: the server must cope with each.
    const uint32_t ending = generator.Below(3);
    if (ending == 0 && kept.size() < kMaxConfirmed) {
      const PipeMessage confirm = MakeRegisterConfirm();
      if (WriteBytes(pipe.Get(), &confirm, sizeof(confirm))) {
        kept.push_back(std::move(given));
        continue;
      }
    } else if (ending == 1) {
      unsigned char wrong_confirm[sizeof(PipeMessage)];
      for (unsigned char& byte : wrong_confirm) byte = generator.Byte();
      WriteBytes(pipe.Get(), wrong_confirm, sizeof(wrong_confirm));
    }
    // Unconfirmed, the handles stay the server's, which closes them in this
    // process itself: closing them here too could close another handle.
    given.request_event.Release();
    given.done_event.Release();
    given.liveness.Release();
  }
  silent.clear();

  kept.clear();

  std::printf("%lu requests (%lu random, %lu valid, %lu spoiled): %lu answered\n", count,
              kinds["random"], kinds["valid"], kinds["spoiled"], answered);
  EXPECT_EQ(0u, wrong);
  ASSERT_EQ(STILL_ACTIVE, server_.WaitForExit(0)) << "the server died";
  for (const std::wstring& path : WrittenOutside(before, scratch_.path(), fuzz_dmpdir)) {
    if (path.find(L"crash_server.log") != std::wstring::npos) continue;
    ADD_FAILURE() << "written outside the table's DMPDIR: " << Narrow(path);
  }

  // A real host after all that: registered, crashed, dumped by the server.
  const CrashHostRun run = RunCrashHost(scratch_, Launch(kLinkedCrashHost, L"av-worker"));
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  EXPECT_EQ(crash_host::kModeOutOfProcess, run.Reported(crash_host::kMode));
  EXPECT_EQ(1u, server_.CountLogLines(WrittenLine(run.process.process_id)));
  EXPECT_EQ(1u, run.dump_files.size());
  EXPECT_EQ(1u, WaitForRecords(1).size()) << "bug reporter runs";
}

}  // namespace
}  // namespace test
}  // namespace crash
