// The runtime's error hooks, called as the runtime would call them, from a
// host that links the module (the hooks live inside the module that set
// them). They are in place only once a first interception has been left,
// so the host first hits a breakpoint that its own filter continues.
#include "inprocess_fixture.h"

namespace crash {
namespace test {
namespace {

const std::vector<std::wstring> kContinueBreakpoint = {L"--prior-filter", L"skip-breakpoint"};

struct RuntimeErrorCase {
  const wchar_t* kind;
  DWORD code;
  uint32_t type;
};

void PrintTo(const RuntimeErrorCase& c, std::ostream* out) { *out << Narrow(c.kind); }

class RuntimeErrorIsDumped : public InProcessTest,
                             public ::testing::WithParamInterface<RuntimeErrorCase> {};

TEST_P(RuntimeErrorIsDumped, WithItsDescriptionAndTheProcessExitsWithZero) {
  const RuntimeErrorCase& c = GetParam();
  CrashHostRun run = RunCrashHost(scratch_, Launch(kLinkedCrashHost, c.kind, kContinueBreakpoint));

  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(0u, run.process.exit_code);
  ASSERT_EQ(1u, run.dump_files.size());
  auto crash_thread = static_cast<uint32_t>(run.ReportedNumber(crash_host::kCrashThread));
  ASSERT_NE(0u, crash_thread);

  std::optional<DumpContents> dump = ReadDump(DumpPath(run.dump_files[0]));
  ASSERT_TRUE(dump);
  ExpectRuntimeErrorRecord(*dump, c.type);
  ASSERT_TRUE(dump->exception);
  EXPECT_EQ(c.code, dump->exception->code);
  EXPECT_EQ(crash_thread, dump->exception->thread_id);
  // The context is the hook's own, inside the host that links the module.
  const dump_reading::ModuleInfo* host = dump->ModuleNamed(kLinkedCrashHost);
  ASSERT_TRUE(host);
  ASSERT_TRUE(dump->exception->eip);
  EXPECT_LE(host->base, *dump->exception->eip);
  EXPECT_GT(host->base + host->size, *dump->exception->eip);
  ExpectHandlerInfo(*dump, crash_thread, WrittenBy::kModule);

  ASSERT_TRUE(run.record);
  EXPECT_EQ(ExpectedRecord(run.dump_files[0]), *run.record);
}

INSTANTIATE_TEST_SUITE_P(InProcess, RuntimeErrorIsDumped,
                         ::testing::Values(
                             RuntimeErrorCase{L"invalid-parameter", kStatusInvalidParameter,
                                              kAssertionInvalidParameter},
                             RuntimeErrorCase{L"purecall", kStatusNoncontinuableException,
                                              kAssertionPureCall}),
                         [](const ::testing::TestParamInfo<RuntimeErrorCase>& info) {
                           return info.param.type == kAssertionInvalidParameter
                                      ? std::string("invalid_parameter")
                                      : std::string("purecall");
                         });

TEST_F(InProcessTest, PureCallWithoutADumpReturnsWithTheModulesHooksBack) {
  // A file where a directory of the dump path must go: no dump can be made.
  std::wstring blocker = scratch_.Child(L"blocker");
  ASSERT_TRUE(WriteWholeFile(blocker, "not a directory"));
  dump_dir_ = blocker + L"\\dumps";
  CrashHostRun run =
      RunCrashHost(scratch_, Launch(kLinkedCrashHost, L"purecall-returns", kContinueBreakpoint));

  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(crash_host::kExitHooksBack, run.process.exit_code);
  EXPECT_EQ("module", run.Reported(crash_host::kHooks));
  EXPECT_FALSE(DirectoryExists(dump_dir_));
  EXPECT_FALSE(run.record);
}

}  // namespace
}  // namespace test
}  // namespace crash
