// What a developer reads from the dump of a crash in their own code: the
// exception decoded and the crashing thread's stack with functions, files
// and lines, from hosts built as the project builds (DWARF 4).
#include <algorithm>

#include "records/assertion_info.h"
#include "host_values.h"
#include "inspector_run.h"

namespace crash {
namespace test {
namespace {

using namespace symbol_host;

constexpr char kSourceFile[] = "symbol_host.cpp";
constexpr char kHostModule[] = "symbol_host_dwarf4.exe";
constexpr DWORD kStackOverflow = 0xC00000FD;

// Finds a module by the last part of its path. The added backslash makes the whole file name
// match, so "other_symbol_host_dwarf4.exe" would not pass for the host.
uint64_t ModuleBase(const JsonNode& json, const std::string& name) {
  for (const JsonNode& module : json["modules"].items) {
    if (EndsWith(module["path"].text, "\\" + name)) return module["base"].number;
  }
  ADD_FAILURE() << "no module " << name;
  return 0;
}

TEST_F(InspectorTest, NamesTheFunctionAndLineOfANullWriteOnAWorkerThread) {
  const std::wstring dump = CrashHost(kDwarf4Host, kNullWriteOnWorker, kAccessViolation);
  ASSERT_FALSE(dump.empty());
  // The host itself reported these numbers, so the inspector's answers are checked against the run
  // and not against lines written into the test.
  const uint64_t crash_thread = last_run_.ReportedNumber(kCrashThread);
  const uint64_t fault_line = last_run_.ReportedNumber(kFaultLine);
  // A missing JSON member reads as number 0, so a thread id of 0 would match even an absent field
  // below.
  ASSERT_NE(0u, crash_thread);

  const JsonNode json = InspectJson({dump});
  const JsonNode& exception = json["exception"];
  EXPECT_EQ(kAccessViolation, exception["code"].number);
  EXPECT_EQ("EXCEPTION_ACCESS_VIOLATION", exception["name"].text);
  EXPECT_EQ(crash_thread, exception["thread"].number);
  // Also shows that "access" is there at all; the address 0 expected next is what a missing node
  // would give too.
  EXPECT_EQ("write", exception["access"]["operation"].text);
  EXPECT_EQ(0u, exception["access"]["address"].number);
  // Windows describes an access violation with two parameters, the kind of access and the address.
  ASSERT_EQ(2u, exception["parameters"].items.size());
  EXPECT_EQ(kNullWriteFunction, exception["location"]["function"].text);
  EXPECT_EQ(crash_thread, json["crashing_thread"].number);

  // Without --all-threads only the crashing thread is listed.
  ASSERT_EQ(1u, json["threads"].items.size());
  const JsonNode& thread = json["threads"].items[0];
  EXPECT_EQ(crash_thread, thread["id"].number);
  EXPECT_TRUE(thread["crashing"].boolean);
  EXPECT_EQ("complete", thread["end"].text);
  const std::vector<JsonNode>& frames = thread["frames"].items;
  // Must stop the test here, since frames 0 to 2 are indexed below without a check.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(exception["address"].number, frames[0]["address"].number);
  EXPECT_EQ(kHostModule, frames[0]["module"].text);
  // The offset counts from where the module was loaded: base 0x400000 and address 0x401234 would
  // give 0x1234.
  EXPECT_EQ(frames[0]["address"].number - ModuleBase(json, kHostModule),
            frames[0]["offset"].number);
  EXPECT_EQ(kNullWriteFunction, frames[0]["function"].text);
  EXPECT_TRUE(EndsWith(frames[0]["file"].text, kSourceFile)) << frames[0]["file"].text;
  EXPECT_EQ(fault_line, frames[0]["line"].number);
  EXPECT_EQ("inventory::WorkerPool::ThreadMain(void*)", frames[1]["function"].text);
  // A caller's frame is found by its return address, which lies behind the call and can already
  // belong to a later line. The line of the call itself is wanted.
  EXPECT_EQ(last_run_.ReportedNumber(kCallLine), frames[1]["line"].number);
  // The walk goes on through the system's thread start.
  EXPECT_EQ("kernel32.dll", frames[2]["module"].text);

  EXPECT_EQ(crash_thread, json["handler_info"]["requester_thread"].number);
  EXPECT_EQ(3u, json["handler_info"]["flags"].number);
  // Holds for a null member and for an absent one alike.
  EXPECT_TRUE(json["assertion"].IsNull());
  EXPECT_TRUE(json["damage"].items.empty());

  // The same as text.
  ToolRun text = RunInspector(scratch_, {dump});
  EXPECT_EQ(0u, text.exit_code);
  // The entries are a std::string each, because the list takes its type from them and plain
  // literals beside strings would not compile. Addresses and offsets are cut off after "0x", as
  // they differ from build to build and run to run.
  for (const std::string& expected :
       {std::string("exception: 0xC0000005 EXCEPTION_ACCESS_VIOLATION at 0x"),
        std::string("\n  tried to write at 0x00000000\n"),
        "\ncrashing thread: " + std::to_string(crash_thread) + "\n",
        std::string(" ") + kHostModule + "+0x", std::string(" ") + kNullWriteFunction + "+0x",
        std::string(kSourceFile) + ":" + std::to_string(fault_line) + ")\n",
        std::string("\nhandler info: flags 0x3, writer thread "),
        std::string("\nassertion: none\n")}) {
    EXPECT_NE(std::string::npos, text.output.find(expected)) << expected << "\nin:\n"
                                                             << text.output;
  }
}

TEST_F(InspectorTest, AllThreadsShowsTheMainThreadWaitingInItsOwnFunction) {
  const std::wstring dump = CrashHost(kDwarf4Host, kNullWriteOnWorker, kAccessViolation);
  ASSERT_FALSE(dump.empty());

  const JsonNode json = InspectJson({L"--all-threads", dump});
  const std::vector<JsonNode>& threads = json["threads"].items;
  // The inspector's own count must agree with the threads it lists, so none is dropped on the way.
  ASSERT_EQ(json["thread_count"].number, threads.size());
  ASSERT_GE(threads.size(), 2u);
  // The crashing thread comes first, which is why the loop below starts at 1.
  EXPECT_TRUE(threads[0]["crashing"].boolean);
  // Counted over all the other threads, as their order is not relied on. Exactly one of them, the
  // main thread, may be in the dispatch function.
  size_t waiting_in_dispatch = 0;
  for (size_t i = 1; i < threads.size(); ++i) {
    EXPECT_FALSE(threads[i]["crashing"].boolean);
    EXPECT_FALSE(threads[i]["frames"].items.empty()) << "thread " << threads[i]["id"].number;
    if (!FramesNamed(threads[i], kDispatchFunction).empty()) ++waiting_in_dispatch;
  }
  EXPECT_EQ(1u, waiting_in_dispatch);

  ToolRun text = RunInspector(scratch_, {L"--all-threads", dump});
  EXPECT_EQ(0u, text.exit_code);
  // The id comes from the JSON of the same dump, so this checks both that the label is shown and
  // that it stands at the right thread.
  const std::string writer = "\nthread " +
                             std::to_string(json["handler_info"]["writer_thread"].number) +
                             " (wrote the dump):\n";
  EXPECT_NE(std::string::npos, text.output.find(writer)) << text.output;
}

TEST_F(InspectorTest, AStackOverflowShowsTheNamedRecursionDownToItsCaller) {
  const std::wstring dump = CrashHost(kDwarf4Host, kRecursion, kStackOverflow);
  ASSERT_FALSE(dump.empty());

  const JsonNode json = InspectJson({dump});
  // The same code that CrashHost required as the host's exit code, now read from the dump.
  EXPECT_EQ(kStackOverflow, json["exception"]["code"].number);
  const JsonNode& thread = json["threads"].items.at(0);
  const std::vector<size_t> recursion = FramesNamed(thread, kRecursionFunction);
  // A megabyte or more of stack at 4 KiB a frame.
  ASSERT_GT(recursion.size(), 200u);
  EXPECT_LE(recursion.front(), 1u) << "the fault is in the recursion or the stack probe it calls";
  // Every frame between the first and the last is the recursion's.
  EXPECT_EQ(recursion.back() - recursion.front() + 1, recursion.size());
  const std::vector<size_t> caller = FramesNamed(thread, kDispatchFunction);
  // Checked before caller[0] is used, and also a rule in itself: the dispatch function runs once
  // below the recursion.
  ASSERT_EQ(1u, caller.size());
  // The caller follows the outermost recursive frame directly. If the recursion fills frames 1 to
  // 250, the caller is frame 250 + 1 = 251.
  EXPECT_EQ(recursion.back() + 1, caller[0]);
  EXPECT_EQ(1u, FramesNamed(thread, "main").size());
  // The walk has to reach the thread's start and not give up at some limit on the number of
  // frames.
  EXPECT_EQ("complete", thread["end"].text);

  // As text, the repeated frame is shown once with its count.
  ToolRun text = RunInspector(scratch_, {dump});
  EXPECT_EQ(0u, text.exit_code);
  EXPECT_NE(std::string::npos, text.output.find(" more times\n")) << text.output;
  // More than 200 recursive frames at a line each would break this bound, so it fails if they are
  // not folded together.
  EXPECT_LT(std::count(text.output.begin(), text.output.end(), '\n'), 60) << text.output;
}

TEST_F(InspectorTest, ACrashInsideASystemDllReachesBackIntoTheHostsFrames) {
  const std::wstring dump = CrashHost(kDwarf4Host, kInsideSystemDll, kAccessViolation);
  ASSERT_FALSE(dump.empty());
  // The line in the host where the system's routine is called, compared with frame 1 below.
  const uint64_t call_line = last_run_.ReportedNumber(kCallLine);

  const JsonNode json = InspectJson({dump});
  EXPECT_EQ("read", json["exception"]["access"]["operation"].text);
  // A small address other than zero, so unlike a null write it can't be confused with the 0 of a
  // missing node.
  EXPECT_EQ(0x10u, json["exception"]["access"]["address"].number);
  EXPECT_EQ(kSystemDll, json["exception"]["location"]["module"].text);
  const JsonNode& thread = json["threads"].items.at(0);
  const std::vector<JsonNode>& frames = thread["frames"].items;
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(kSystemDll, frames[0]["module"].text);
  EXPECT_EQ(kSystemRoutine, frames[0]["function"].text);
  // The step that matters here: the walk leaves the system's code and must arrive in the host at
  // the right function and line.
  EXPECT_EQ(kHostModule, frames[1]["module"].text);
  EXPECT_EQ(kSystemCallerFunction, frames[1]["function"].text);
  EXPECT_EQ(call_line, frames[1]["line"].number);
  EXPECT_EQ(kDispatchFunction, frames[2]["function"].text);
  EXPECT_EQ("main", frames[3]["function"].text);
}

// A release build's crashes: each inlined call a frame of its own, and the
// callers that a call to nowhere or a fault on a function's first byte
// would otherwise lose.
TEST_F(InspectorTest, ReleaseBuildCrashesShowEveryCallerInOrder) {
  constexpr DWORD kIllegalInstruction = 0xC000001D;
  struct Expected {
    const char* function;  // null: a frame in no module
    bool inlined;
  };
  struct ReleaseCase {
    const wchar_t* kind;
    DWORD code;
    // A prefix of the stack. Frames beyond it, such as the program's start, are not compared.
    std::vector<Expected> frames;  // the first ones, innermost first
  };
  // An inlined function has no stack frame of its own, so it is listed before the function whose
  // code contains it. In the first case four frames are expected but only two, those marked false,
  // are real calls. In the last two cases the faulting function has set up no frame yet: one is no
  // function at all, the other fails on its first byte.
  const ReleaseCase cases[] = {
      {kInlinedFunction,
       kAccessViolation,
       {{kInlinedFunctionName, true}, {kInlinedCaller, false}, {"inventory::StartTally(int)", true},
        {kDispatchFunction, false}}},
      {kDestructor,
       kAccessViolation,
       {{kDestructorName, true}, {"inventory::PrintReceipt(int)", false}, {kDispatchFunction, false}}},
      {kNullCall, kAccessViolation, {{nullptr, false}, {kNullCallCaller, false}, {kDispatchFunction, false}}},
      {kFirstByte,
       kIllegalInstruction,
       {{kFirstByteFunction, false}, {kFirstByteCaller, false}, {kDispatchFunction, false}}},
  };
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(Narrow(c.kind));
    // A directory for each case, so that the single dump CrashHost asks for is this case's own.
    dump_dir_ = scratch_.Child(std::wstring(L"dumps-") + c.kind);
    const std::wstring dump = CrashHost(kDwarf4Host, c.kind, c.code);
    ASSERT_FALSE(dump.empty());
    const JsonNode json = InspectJson({dump});
    const std::vector<JsonNode>& frames = json["threads"].items.at(0)["frames"].items;
    // Keeps the loop from indexing past the end when the walk stopped early.
    ASSERT_GE(frames.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      // Where a call through a null pointer landed: address 0, which belongs to no module.
      if (c.frames[i].function == nullptr) {
        EXPECT_TRUE(frames[i]["module"].IsNull()) << i;
        EXPECT_EQ(0u, frames[i]["address"].number) << i;
      } else {
        EXPECT_EQ(c.frames[i].function, frames[i]["function"].text) << i;
        EXPECT_EQ(kHostModule, frames[i]["module"].text) << i;
      }
      // Compared for each frame, so a real call shown as inlined fails as well as the reverse.
      EXPECT_EQ(c.frames[i].inlined, frames[i]["inline"].boolean) << i;
    }
  }
}

TEST_F(InspectorTest, AnInvalidParameterReportShowsTheAssertionAndTheHostsStack) {
  // The expected exit code is 0: this host writes its dump for a report and still ends normally.
  // The extra arguments follow the kind on its command line.
  const std::wstring dump = CrashHost(kLinkedCrashHost, L"invalid-parameter", 0,
                                      {L"--prior-filter", L"skip-breakpoint", L"--no-cmd"});
  ASSERT_FALSE(dump.empty());

  const JsonNode json = InspectJson({dump});
  EXPECT_EQ(kStatusInvalidParameter, json["exception"]["code"].number);
  // Only an exception about memory has an access to describe; this one must not show one.
  EXPECT_TRUE(json["exception"]["access"].IsNull());
  const JsonNode& assertion = json["assertion"];
  // Without this a missing assertion would turn into a row of confusing failures below.
  ASSERT_FALSE(assertion.IsNull());
  EXPECT_EQ(kAssertionInvalidParameter, assertion["type"].number);
  EXPECT_EQ("invalid parameter", assertion["kind"].text);
  // The runtime reports every invalid parameter without details.
  EXPECT_EQ("(null)", assertion["expression"].text);
  EXPECT_EQ("(null)", assertion["function"].text);
  EXPECT_EQ("(null)", assertion["file"].text);
  // A missing line would read as 0 too; the text checked at the end shows that it is really
  // printed.
  EXPECT_EQ(0u, assertion["line"].number);
  const std::vector<JsonNode>& frames = json["threads"].items.at(0)["frames"].items;
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(Narrow(kLinkedCrashHost), frames[0]["module"].text);
  // Any name will do; what matters is that the innermost frame has one.
  EXPECT_FALSE(frames[0]["function"].IsNull());

  ToolRun text = RunInspector(scratch_, {dump});
  EXPECT_EQ(0u, text.exit_code);
  // The literals join into one string, so the five lines must appear together and in this order.
  EXPECT_NE(std::string::npos,
            text.output.find("\nassertion: type 1 (invalid parameter), line 0\n"
                             "  expression: (null)\n  function: (null)\n  file: (null)\n"))
      << text.output;
}

}  // namespace
}  // namespace test
}  // namespace crash
