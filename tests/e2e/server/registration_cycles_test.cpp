// One host that sets the module up and tears it down a thousand times
// while a server runs, registering anew each time: nothing grows with the
// cycles, in the host or in the server, and every cycle is served.
#include "crash_module.h"
#include "handler/crash_handler.h"
#include "handler/handler_stack.h"
#include "handler/handler_stack_guard.h"
#include "handler/handler_stack_lock.h"
#include "handler/interception.h"
#include "module/arguments.h"
#include "module/module_state.h"
#include "server_stress_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr int kCycles = 1000;
// A thread's stack alone is a mebibyte: a leak of one per cycle would show
// as a gigabyte. The allowance is for the heap's own growth.
constexpr unsigned long long kHeapGrowthBytes = 1024 * 1024;
constexpr DWORD kForgetBoundMs = 5000;

class RegistrationCycles : public HostsAndServer {
 protected:
  // One set-up and teardown in this process; true when it registered.
  bool Cycle() {
    EXPECT_EQ(0, InitCrashModule(kHostPid, kHostVid, reporter_.c_str(), L"", dump_dir_.c_str()));
    const CrashHandler* handler = crash::ProcessModule().handler();
    const bool registered = handler != nullptr && handler->IsOutOfProcess();
    EXPECT_EQ(0, UnInitCrashModule());
    return registered;
  }

  // The server's handles and threads once it has forgotten every host that
  // tore down (it may learn of that some time later), or when the bound
  // has run out.
  Usage ServerUsageOnceIdle(long idle_threads) const {
    const DWORD id = server_.process_id();
    const DWORD start = GetTickCount();
    while (CountThreadsOf(id) > idle_threads && GetTickCount() - start < kForgetBoundMs) {
      Sleep(kPollMs);
    }
    return {CountHandlesOf(id), CountThreadsOf(id), 0};
  }
};

TEST_F(RegistrationCycles, AThousandRegistrationsLeaveHostAndServerAsTheFirst) {
  ASSERT_TRUE(server_.Start());
  const long idle_threads = CountThreadsOf(server_.process_id());
  int registered = Cycle() ? 1 : 0;
  const Usage first = MeasureOwnUsage();
  const Usage server_first = ServerUsageOnceIdle(idle_threads);
  ASSERT_GT(first.handles, 0) << "the handle table cannot be read here";
  ASSERT_GT(server_first.handles, 0);
  for (int i = 1; i < kCycles; ++i) {
    if (Cycle()) ++registered;
    if (HasFailure()) return;
  }
  const Usage last = MeasureOwnUsage();
  const Usage server_last = ServerUsageOnceIdle(idle_threads);
  std::printf("host after cycle 1: %ld handles, %ld threads, %llu KiB reserved\n", first.handles,
              first.threads, first.reserved / 1024);
  std::printf("host after cycle %d: %ld handles, %ld threads, %llu KiB reserved\n", kCycles,
              last.handles, last.threads, last.reserved / 1024);
  std::printf("server after cycle 1: %ld handles, %ld threads; after cycle %d: %ld, %ld\n",
              server_first.handles, server_first.threads, kCycles, server_last.handles,
              server_last.threads);
  std::printf("%d of %d cycles registered with the server\n", registered, kCycles);
  EXPECT_EQ(kCycles, registered) << "the server stopped serving";
  EXPECT_EQ(first.handles, last.handles);
  EXPECT_EQ(first.threads, last.threads);
  EXPECT_LE(last.reserved, first.reserved + kHeapGrowthBytes);
  EXPECT_EQ(server_first.handles, server_last.handles)
      << "the server still holds hosts that tore down";
  EXPECT_EQ(server_first.threads, server_last.threads);
}

}  // namespace
}  // namespace test
}  // namespace crash
