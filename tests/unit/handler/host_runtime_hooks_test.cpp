// The module's hooks in the C runtimes this test process loads (Wine's own
// msvcr1x0.dll builds): installed through each runtime's own setters with
// the first handler, the host's own handlers remembered or left in place,
// and put back with the last handler only where they are still the module's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "handler/crash_handler.h"
#include "handler/host_runtime_hooks.h"
#include "handler_test_support.h"

using crash::CrashHandler;
using crash::HostRuntimeHookSet;
using crash::HostRuntimeHooksOf;
using crash::InstalledHostRuntimeHooks;
using crash::InvalidParameterHook;
using crash::PureCallHook;
using crash::SignalHandler;
using crash::test::TempDir;
using crash_test::TestTable;

namespace {

// The tests only compare these host handlers by address and never raise the events they answer, so
// their bodies stay empty.
void __cdecl HostInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                                  uintptr_t) {}
void __cdecl HostPureCall() {}
void __cdecl HostAbortSignal(int) {}

// The comparison is exact, case included, so a name must be spelled as in kHostRuntimeNames. An
// unknown name gives -1, which is no valid index; Runtime::complete() turns it away before a test
// uses the slot.
int SlotOf(const wchar_t* name) {
  for (int i = 0; i < crash::kHostRuntimeCount; ++i) {
    if (std::wcscmp(crash::kHostRuntimeNames[i], name) == 0) return i;
  }
  return -1;
}

// GetProcAddress gives null for a name the module does not export, and that null is stored as it
// is, so complete() can test for it. The step through void* lets the generic function pointer
// become Fn without a warning about mismatched function types.
template <typename Fn>
void Bind(HMODULE module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// One runtime as the test sees it, loaded for the rest of the process: its
// own exports, called directly.
struct Runtime {
  // The reference taken by LoadLibraryW is never given back, so a runtime opened here is still
  // loaded in every later test of the process, along with whatever handlers were left in it.
  explicit Runtime(const wchar_t* runtime_name) : name(runtime_name), slot(SlotOf(runtime_name)) {
    module = LoadLibraryW(name);
    if (module == nullptr) return;
    Bind(module, "_set_invalid_parameter_handler", calls.set_invalid_parameter);
    Bind(module, "_get_invalid_parameter_handler", calls.get_invalid_parameter);
    Bind(module, "_set_purecall_handler", calls.set_purecall);
    Bind(module, "_get_purecall_handler", calls.get_purecall);
    Bind(module, "signal", calls.signal);
    Bind(module, "abort", calls.abort);
  }
  // The slot check matters as much as the exports: ours() and hooked() pass the slot on as an
  // index.
  bool complete() const {
    return module != nullptr && slot >= 0 && calls.get_invalid_parameter != nullptr &&
           calls.get_purecall != nullptr && calls.signal != nullptr && calls.abort != nullptr;
  }
  // The first bytes of the runtime's abort(), as they are now.
  std::string AbortEntryBytes() const {
    // The length is given because machine code may hold zero bytes, at which a plain C string
    // would end and hide a difference behind them.
    return std::string(reinterpret_cast<const char*>(calls.abort), crash::kEntryJumpSize);
  }
  // Where abort()'s entry jumps to, or null when it begins otherwise.
  const void* AbortEntryJumpsTo() const {
    const auto* entry = reinterpret_cast<const unsigned char*>(calls.abort);
    // 0xE9 is the x86 near jump, followed by a signed 32-bit displacement counted from the end of
    // the instruction. With a five-byte jump at 0x1000 and a displacement of -0x100, the target is
    // 0x1000 + 5 - 0x100 = 0xF05.
    if (entry[0] != 0xE9) return nullptr;
    int32_t displacement = 0;
    // Copied rather than read through a pointer, since the displacement starts one byte into the
    // entry and need not be aligned.
    std::memcpy(&displacement, entry + 1, sizeof(displacement));
    return entry + crash::kEntryJumpSize + displacement;
  }
  // signal() tells the current handler only by replacing it, so the default goes in for a moment
  // and the answer is put straight back. An abort between the two calls would meet the default
  // disposition.
  SignalHandler AbortDisposition() const {
    SignalHandler current = calls.signal(crash::kSignalAbort, crash::kSignalDefault);
    calls.signal(crash::kSignalAbort, current);
    return current;
  }
  HostRuntimeHookSet ours() const { return HostRuntimeHooksOf(slot); }
  // Null when no handler is installed. Ask again after each set-up or teardown instead of keeping
  // the pointer.
  const crash::HostRuntimeSlot* hooked() const {
    const crash::HostRuntimeHooks* hooks = InstalledHostRuntimeHooks();
    return hooks != nullptr ? &hooks->slot(slot) : nullptr;
  }

  const wchar_t* name;
  int slot;
  HMODULE module = nullptr;
  crash::HostRuntimeCalls calls;
};

class HostRuntimeHooksTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime_.complete()) << "msvcr120.dll and its exports"; }
  // The handler goes first, so its teardown meets the runtime as the test left it. The three
  // settings are then cleared because the runtime outlives the fixture: HostInvalidParameter, put
  // back at the end of the first test, would otherwise be found as the prior handler in the next.
  void TearDown() override {
    handler_.reset();
    runtime_.calls.set_invalid_parameter(nullptr);
    runtime_.calls.set_purecall(nullptr);
    runtime_.calls.signal(crash::kSignalAbort, crash::kSignalDefault);
  }
  // Hooking happens within construction, so a host handler that should count as prior must be set
  // before this call, and one that should count as later, after it.
  std::unique_ptr<CrashHandler> MakeHandler() {
    return std::make_unique<CrashHandler>(dir_.path().c_str(), &table_.table);
  }

  // The order of these members matters: table_ is built from the path of dir_, and destruction
  // runs in reverse, so the handler goes before the table and folder it was given.
  TempDir dir_;
  TestTable table_{L"4711", L"1.0", L"", L"", dir_.path().c_str()};
  Runtime runtime_{L"msvcr120.dll"};
  std::unique_ptr<CrashHandler> handler_;
};

TEST_F(HostRuntimeHooksTest, SetUpHooksTheRuntimeThroughItsOwnSettersAndTeardownPutsBackItsOwn) {
  runtime_.calls.set_invalid_parameter(HostInvalidParameter);
  // Taken before set-up, while the entry is still the runtime's own; it is the reference for the
  // comparison after teardown.
  const std::string abort_entry = runtime_.AbortEntryBytes();
  handler_ = MakeHandler();

  EXPECT_EQ(runtime_.calls.get_invalid_parameter(), runtime_.ours().invalid_parameter);
  EXPECT_EQ(runtime_.calls.get_purecall(), runtime_.ours().pure_call);
  EXPECT_EQ(runtime_.AbortDisposition(), runtime_.ours().abort_signal);
  const crash::HostRuntimeSlot* hooked = runtime_.hooked();
  ASSERT_TRUE(hooked);
  // abort() enters the module before the runtime's raise can reset SIGABRT.
  EXPECT_EQ(runtime_.AbortEntryJumpsTo(), reinterpret_cast<const void*>(runtime_.ours().abort_entry));
  EXPECT_EQ(hooked->installed, crash::kHookInvalidParameter | crash::kHookPureCall |
                                   crash::kHookAbortSignal | crash::kHookAbortEntry);
  // One prior handler was set by the host and the other was not, so both cases are covered: a
  // remembered function comes back as itself, and a remembered null as null.
  EXPECT_EQ(hooked->prior_invalid_parameter, HostInvalidParameter);
  EXPECT_EQ(hooked->prior_purecall, nullptr);

  handler_.reset();
  EXPECT_EQ(InstalledHostRuntimeHooks(), nullptr);
  EXPECT_EQ(runtime_.calls.get_invalid_parameter(), HostInvalidParameter);
  EXPECT_EQ(runtime_.calls.get_purecall(), nullptr);
  EXPECT_EQ(runtime_.AbortDisposition(), crash::kSignalDefault);
  EXPECT_EQ(runtime_.AbortEntryBytes(), abort_entry) << "abort() as it was, byte for byte";
}

TEST_F(HostRuntimeHooksTest, AHostsOwnAbortHandlerStaysInPlaceThroughSetUpAndTeardown) {
  runtime_.calls.signal(crash::kSignalAbort, HostAbortSignal);
  const std::string abort_entry = runtime_.AbortEntryBytes();
  handler_ = MakeHandler();
  EXPECT_EQ(runtime_.AbortDisposition(), HostAbortSignal);
  ASSERT_TRUE(runtime_.hooked());
  // Both abort bits must be clear, since taking only the entry would still bypass the host's
  // handler.
  EXPECT_EQ(runtime_.hooked()->installed & (crash::kHookAbortSignal | crash::kHookAbortEntry), 0u);
  EXPECT_EQ(runtime_.AbortEntryBytes(), abort_entry) << "the host's handler decides an abort";

  handler_.reset();
  EXPECT_EQ(runtime_.AbortDisposition(), HostAbortSignal);
}

// Nothing was set before set-up, so a teardown that restored blindly would leave null, null and
// the default here instead of the host's three handlers.
TEST_F(HostRuntimeHooksTest, TeardownLeavesAloneWhatTheHostInstalledSince) {
  handler_ = MakeHandler();
  runtime_.calls.set_invalid_parameter(HostInvalidParameter);
  runtime_.calls.set_purecall(HostPureCall);
  runtime_.calls.signal(crash::kSignalAbort, HostAbortSignal);

  handler_.reset();
  EXPECT_EQ(runtime_.calls.get_invalid_parameter(), HostInvalidParameter);
  EXPECT_EQ(runtime_.calls.get_purecall(), HostPureCall);
  EXPECT_EQ(runtime_.AbortDisposition(), HostAbortSignal);
}

TEST_F(HostRuntimeHooksTest, TheFirstHandlerHooksAndOnlyTheLastPutsBack) {
  handler_ = MakeHandler();
  auto second = MakeHandler();
  // A second hooking would have found the module's own function in place and remembered that as
  // prior, and the last teardown would then put it back instead of null.
  EXPECT_EQ(runtime_.hooked()->prior_invalid_parameter, nullptr) << "hooked once, not twice";
  second.reset();
  EXPECT_EQ(runtime_.calls.get_invalid_parameter(), runtime_.ours().invalid_parameter);
  handler_.reset();
  EXPECT_EQ(runtime_.calls.get_invalid_parameter(), nullptr);
}

TEST_F(HostRuntimeHooksTest, EachRuntimeHasHooksOfItsOwn) {
  handler_ = MakeHandler();
  // Must come after MakeHandler, and no earlier test may load this runtime, or set-up would find
  // and hook it.
  Runtime other(L"msvcr100.dll");
  ASSERT_TRUE(other.complete());
  // Loaded after set-up: not hooked.
  EXPECT_EQ(other.calls.get_invalid_parameter(), nullptr);
  EXPECT_NE(other.ours().invalid_parameter, runtime_.ours().invalid_parameter);
  EXPECT_NE(other.ours().pure_call, runtime_.ours().pure_call);
  EXPECT_NE(other.ours().abort_signal, runtime_.ours().abort_signal);
}

TEST(HostRuntimeHooks, ARuntimeThatIsNotLoadedIsNeitherLoadedNorHooked) {
  ASSERT_EQ(GetModuleHandleW(L"msvcr90.dll"), nullptr) << "nothing in this test loads it";
  TempDir dir;
  TestTable table{L"4711", L"1.0", L"", L"", dir.path().c_str()};
  auto handler = std::make_unique<CrashHandler>(dir.path().c_str(), &table.table);
  EXPECT_EQ(GetModuleHandleW(L"msvcr90.dll"), nullptr);
  // The slot belongs to the installed hooks, so it is read while the handler is still alive.
  const crash::HostRuntimeSlot& slot = InstalledHostRuntimeHooks()->slot(SlotOf(L"msvcr90.dll"));
  EXPECT_FALSE(slot.runtime);
  EXPECT_EQ(slot.installed, 0u);
  // The system's msvcrt.dll, which every MinGW program has, exports neither
  // setter: only its SIGABRT and abort() are taken over.
  EXPECT_EQ(InstalledHostRuntimeHooks()->slot(SlotOf(L"msvcrt.dll")).installed,
            crash::kHookAbortSignal | crash::kHookAbortEntry);
}

TEST(HostRuntimeHooks, AHookedRuntimeStaysLoadedUntilTeardown) {
  // Loaded directly and not through Runtime, whose reference is never dropped: here the test must
  // be able to give up its own.
  HMODULE runtime = LoadLibraryW(L"msvcr110.dll");
  ASSERT_TRUE(runtime);
  TempDir dir;
  TestTable table{L"4711", L"1.0", L"", L"", dir.path().c_str()};
  auto handler = std::make_unique<CrashHandler>(dir.path().c_str(), &table.table);
  // From here only the hooks' reference keeps the runtime loaded, so the look-up after reset()
  // shows that teardown releases it.
  FreeLibrary(runtime);
  // It still calls into the module, and the module may call into it.
  EXPECT_EQ(GetModuleHandleW(L"msvcr110.dll"), runtime);
  handler.reset();
  EXPECT_EQ(GetModuleHandleW(L"msvcr110.dll"), nullptr);
}

}  // namespace
