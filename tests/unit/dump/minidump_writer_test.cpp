/*
 * Tests the writing of a minidump from inside the process: the choice of code bytes around the
 * instruction, the callback that offers memory regions to the writer, and the handling of the file
 * from directory creation to its final name. Most of this runs against a writer of the tests' own,
 * which records its arguments in globals, puts the callback through a series of questions and
 * writes bytes the test has chosen. The fixture resets those globals before each of its tests, and
 * tests that write several dumps reset the record themselves where they read it again. One test
 * uses the system's writer and reads the streams back from the file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dump/dump_name.h"
#include "dump/dump_writer.h"
#include "records/assertion_info.h"
#include "test_files.h"
#include "win/win.h"

namespace crash {
namespace {

using crash::test::TempDir;

// Fills in the start, the size and the state; the remaining fields stay zero.
MEMORY_BASIC_INFORMATION Region(uintptr_t base, SIZE_T size, DWORD state) {
  MEMORY_BASIC_INFORMATION region = {};
  region.BaseAddress = reinterpret_cast<PVOID>(base);
  region.RegionSize = size;
  region.State = state;
  return region;
}

// The window reaches 128 bytes to either side of the instruction and is cut at the ends of the
// region. For 0x10028 it would start at 0xffa8, is cut to 0x10000 and ends at 0x100a8, which makes
// 168 bytes. For 0x10 the start must not wrap below zero. In the last case the region ends at
// 0x100000000, which does not fit into 32 bits, so the end must be computed without overflow.
TEST(CodeWindow, HoldsTheBytesAroundTheInstructionWithinItsRegion) {
  struct Case {
    uintptr_t instruction;
    MEMORY_BASIC_INFORMATION region;
    uint64_t base;
    uint32_t size;
  } cases[] = {
      {0x10028, Region(0x10000, 0x1000, MEM_COMMIT), 0x10000, 168},
      {0x10ff0, Region(0x10000, 0x1000, MEM_COMMIT), 0x10f70, 144},
      {0x10800, Region(0x10000, 0x1000, MEM_COMMIT), 0x10780, 256},
      {0x10, Region(0x0, 0x1000, MEM_COMMIT), 0x0, 144},
      // From 2 GiB up the address is widened without sign extension.
      {0x80001800, Region(0x80001000, 0x1000, MEM_COMMIT), 0x80001780, 256},
      {0xfffffff0, Region(0xfffff000, 0x1000, MEM_COMMIT), 0xffffff70, 144},
  };
  for (const Case& c : cases) {
    MemoryRegion window = {};
    EXPECT_TRUE(ComputeCodeWindow(c.instruction, c.region, window)) << c.instruction;
    EXPECT_EQ(c.base, window.base) << c.instruction;
    EXPECT_EQ(c.size, window.size) << c.instruction;
  }
}

// The end of a region is exclusive: 0x11000 is the first address behind it and has no window.
TEST(CodeWindow, IsNoneOutsideCommittedMemory) {
  struct Case {
    uintptr_t instruction;
    MEMORY_BASIC_INFORMATION region;
  } cases[] = {
      {0x10800, Region(0x10000, 0x1000, MEM_RESERVE)},
      {0x10800, Region(0x10000, 0x1000, MEM_FREE)},
      {0x11000, Region(0x10000, 0x1000, MEM_COMMIT)},
  };
  for (const Case& c : cases) {
    // Values no window would have here, to show that a refused call leaves the caller's window as
    // it was.
    MemoryRegion window = {0x1234, 56};
    EXPECT_FALSE(ComputeCodeWindow(c.instruction, c.region, window));
    EXPECT_EQ(0x1234u, window.base);
    EXPECT_EQ(56u, window.size);
  }
}

// Asks the callback one question with a patterned output, so that an
// untouched output can be told apart.
struct Answer {
  BOOL result;
  MINIDUMP_CALLBACK_OUTPUT output;
  bool untouched;
};
Answer Ask(ULONG type, RegionCursor* cursor) {
  MINIDUMP_CALLBACK_INPUT input = {};
  input.ProcessId = GetCurrentProcessId();
  input.ProcessHandle = GetCurrentProcess();
  input.CallbackType = type;
  MINIDUMP_CALLBACK_OUTPUT pattern;
  std::memset(&pattern, 0xab, sizeof(pattern));
  Answer answer;
  answer.output = pattern;
  // The callback gets the cursor as its parameter, the same way MiniDumpWriteDump passes on
  // CallbackParam, so a test that keeps its cursor over several questions sees it advance.
  answer.result = DumpCallback(cursor, &input, &answer.output);
  answer.untouched = std::memcmp(&pattern, &answer.output, sizeof(pattern)) == 0;
  return answer;
}

// For modules and threads the output arrives filled with what the writer means to include, so
// answering TRUE and changing nothing keeps all of it. Types the callback does not handle,
// including an unknown number, get FALSE and an untouched output.
TEST(DumpCallback, ExcludesNothingAndNeverCancels) {
  RegionCursor cursor = {nullptr, nullptr, nullptr};
  struct Case {
    ULONG type;
    BOOL result;
  } cases[] = {
      {ModuleCallback, TRUE},        {ThreadCallback, TRUE},
      {ThreadExCallback, FALSE},     {IncludeThreadCallback, TRUE},
      {IncludeModuleCallback, TRUE}, {WriteKernelMinidumpCallback, FALSE},
      {RemoveMemoryCallback, FALSE}, {IncludeVmRegionCallback, FALSE},
      {VmPostReadCallback, FALSE},   {0x7fffffff, FALSE},
  };
  for (const Case& c : cases) {
    Answer answer = Ask(c.type, &cursor);
    EXPECT_EQ(c.result, answer.result) << c.type;
    EXPECT_TRUE(answer.untouched) << c.type;
  }

  Answer cancel = Ask(CancelCallback, &cursor);
  EXPECT_EQ(TRUE, cancel.result);
  // Both fields held the pattern before the call. FALSE in CheckCancel tells the writer not to ask
  // again, and FALSE in Cancel lets it go on.
  EXPECT_EQ(FALSE, cancel.output.CheckCancel);
  EXPECT_EQ(FALSE, cancel.output.Cancel);
}

TEST(DumpCallback, SuppliesEachRegionOnceThenAnswersFalse) {
  const MemoryRegion regions[] = {{0x80001000, 256}, {0x2000, 16}};
  // The first two pointers are the next region to supply and the end, one past the last region.
  RegionCursor cursor = {regions, regions + 2, nullptr};
  for (const MemoryRegion& region : regions) {
    Answer answer = Ask(MemoryCallback, &cursor);
    EXPECT_EQ(TRUE, answer.result);
    EXPECT_EQ(region.base, answer.output.MemoryBase);
    EXPECT_EQ(region.size, answer.output.MemorySize);
  }
  // The writer asks for memory until it gets FALSE. Asking twice shows that the cursor stays at
  // its end instead of running past it or starting over.
  for (int i = 0; i < 2; ++i) {
    Answer answer = Ask(MemoryCallback, &cursor);
    EXPECT_EQ(FALSE, answer.result);
    EXPECT_TRUE(answer.untouched);
  }
}

AssertionInfo SampleAssertion() {
  // Zeroed as a whole because tests compare every byte of the struct, including the units behind
  // the end of each text.
  AssertionInfo info = {};
  wcscpy(info.expression, L"buffer != nullptr");
  wcscpy(info.function, L"CopyRecord");
  wcscpy(info.file, L"record.cpp");
  info.line = 42;
  info.type = kAssertionInvalidParameter;
  return info;
}

// An exception as the interception hands it over, raised at `instruction`.
struct SampleException {
  EXCEPTION_RECORD record = {};
  CONTEXT context = {};
  EXCEPTION_POINTERS pointers = {};
  explicit SampleException(uintptr_t instruction) {
    // Captures real registers so that the context is a plausible one, then replaces only the
    // instruction pointer. Eip exists on 32-bit x86 only, so this code builds for that platform
    // alone.
    RtlCaptureContext(&context);
    context.Eip = static_cast<DWORD>(instruction);
    record.ExceptionCode = 0xe0001234;
    record.ExceptionAddress = reinterpret_cast<PVOID>(instruction);
    // The pointers refer to this object's own members. A copy would still point into the original,
    // so a sample must be used where it was made and must outlive the dump.
    pointers = {&record, &context};
  }
};

// Needs no thread behind it, as the recording writer only notes the number. The test with the
// system's writer uses the id of a real thread.
constexpr DWORD kRequesterId = 0x1234;

// What the recording writer saw of one call, and the answers it got to the
// questions a system writer asks.
struct WriterCall {
  int calls = 0;
  HANDLE process = nullptr;
  DWORD process_id = 0;
  DWORD file_type = FILE_TYPE_UNKNOWN;
  MINIDUMP_TYPE flags = MiniDumpNormal;
  bool has_exception = false;
  MINIDUMP_EXCEPTION_INFORMATION exception = {};
  std::vector<std::pair<ULONG32, std::string>> streams;
  BOOL module_answer = FALSE;
  BOOL thread_answer = FALSE;
  std::vector<MemoryRegion> memory;
  BOOL cancel_answer = FALSE;
  MINIDUMP_CALLBACK_OUTPUT cancel_output = {};
};
// Global because the writer is a plain function with a fixed signature, and the one free parameter
// it receives belongs to the callback.
WriterCall g_writer_call;
BOOL g_writer_result = TRUE;

// The least a whole dump is: its header, naming no streams.
std::string EmptyWholeDump() {
  MINIDUMP_HEADER header = {};
  header.Signature = 0x504D444D;  // "MDMP"
  header.Version = 0xA793;
  header.NumberOfStreams = 0;
  // With no streams the directory has no entries, and its place is directly behind the header, at
  // the end of the file.
  header.StreamDirectoryRva = sizeof(header);
  return std::string(reinterpret_cast<const char*>(&header), sizeof(header));
}
// What the recording writer writes.
std::string g_writer_bytes;
// The dump's path, looked at while the writer runs.
std::wstring g_watched_path;
bool g_watched_path_existed = false;
// Ends the loop of memory questions even if the callback never answers FALSE, so such an error
// fails a test instead of hanging it.
constexpr int kMaxMemoryQuestions = 16;

BOOL WINAPI RecordingWriter(HANDLE process, DWORD process_id, HANDLE file, MINIDUMP_TYPE flags,
                            PMINIDUMP_EXCEPTION_INFORMATION exception,
                            PMINIDUMP_USER_STREAM_INFORMATION streams,
                            PMINIDUMP_CALLBACK_INFORMATION callback) {
  WriterCall& call = g_writer_call;
  ++call.calls;
  call.process = process;
  call.process_id = process_id;
  // Asked while the call runs, since the handle need not be open after the writer has returned.
  call.file_type = GetFileType(file);
  call.flags = flags;
  call.has_exception = exception != nullptr;
  if (exception != nullptr) call.exception = *exception;
  for (ULONG i = 0; streams != nullptr && i < streams->UserStreamCount; ++i) {
    const MINIDUMP_USER_STREAM& stream = streams->UserStreamArray[i];
    const char* bytes = static_cast<const char*>(stream.Buffer);
    // The bytes are copied because the stream buffers belong to the caller and may be gone by the
    // time a test looks at them.
    call.streams.emplace_back(stream.Type, std::string(bytes, stream.BufferSize));
  }

  MINIDUMP_CALLBACK_INPUT input = {};
  input.ProcessId = process_id;
  input.ProcessHandle = process;
  MINIDUMP_CALLBACK_OUTPUT output = {};
  input.CallbackType = ModuleCallback;
  call.module_answer = callback->CallbackRoutine(callback->CallbackParam, &input, &output);
  input.CallbackType = ThreadCallback;
  call.thread_answer = callback->CallbackRoutine(callback->CallbackParam, &input, &output);
  input.CallbackType = MemoryCallback;
  for (int i = 0; i < kMaxMemoryQuestions; ++i) {
    // Cleared for each question, so a region can only be recorded from what this answer wrote.
    output = {};
    if (!callback->CallbackRoutine(callback->CallbackParam, &input, &output)) break;
    call.memory.push_back({output.MemoryBase, output.MemorySize});
  }
  input.CallbackType = CancelCallback;
  // Both start as TRUE, so FALSE afterwards must have been written by the callback.
  call.cancel_output.CheckCancel = TRUE;
  call.cancel_output.Cancel = TRUE;
  call.cancel_answer = callback->CallbackRoutine(callback->CallbackParam, &input,
                                                 &call.cancel_output);

  DWORD written = 0;
  WriteFile(file, g_writer_bytes.data(), static_cast<DWORD>(g_writer_bytes.size()), &written,
            nullptr);
  if (!g_watched_path.empty()) {
    // Looks for the final name while the file is still being written; the test sets
    // g_watched_path_existed to true beforehand so that a look that never happened would show.
    g_watched_path_existed = GetFileAttributesW(g_watched_path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  return g_writer_result;
}

// A point inside this test's own code, and the window the writer must get
// for it.
void CodeMarker() {}
// The address of a function lies in committed memory of the test's own image, so a window exists
// for it.
uintptr_t CodeAddress() { return reinterpret_cast<uintptr_t>(&CodeMarker); }
// Works out the window from the live memory map, independently of ComputeCodeWindow. Subtracting
// 128 cannot wrap here, since code is not mapped that close to address zero.
MemoryRegion ExpectedWindow(uintptr_t instruction) {
  MEMORY_BASIC_INFORMATION region = {};
  EXPECT_NE(0u, VirtualQuery(reinterpret_cast<LPCVOID>(instruction), &region, sizeof(region)));
  uintptr_t low = reinterpret_cast<uintptr_t>(region.BaseAddress);
  uintptr_t high = low + region.RegionSize;
  uintptr_t start = instruction - 128 > low ? instruction - 128 : low;
  uintptr_t end = instruction + 128 < high ? instruction + 128 : high;
  return {start, static_cast<uint32_t>(end - start)};
}

class WriteDumpInProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals outlive a test, so without this reset the calls and bytes of one test would show
    // up in the next.
    g_writer_call = WriterCall();
    g_writer_result = TRUE;
    g_writer_bytes = EmptyWholeDump();
    g_watched_path.clear();
    // An empty entry that holds the place for the code window. A dump with a usable instruction
    // fills it in, and while it is empty it is not offered to the writer.
    extra_memory_.Append({0, 0});
  }
  InProcessDumpSetup Setup(MiniDumpWriteDumpFn writer, const std::wstring& path) {
    // The setup holds only a pointer to the text, so the path is kept in the fixture. A further
    // call to Setup replaces it, and a setup made earlier must not be used after that.
    path_ = path;
    return {writer, MiniDumpWithDataSegs, path_.c_str(), &extra_memory_, symbol_options_};
  }

  TempDir dir_;
  std::wstring path_;
  MemoryRegionList extra_memory_;
  SymbolOptionCalls symbol_options_;
};

TEST_F(WriteDumpInProcessTest, HandsTheWriterStreamsExceptionAndCodeWindow) {
  const AssertionInfo assertion = SampleAssertion();
  SampleException exception(CodeAddress());
  // Neither a nor b exists yet, so the call also has to create the directories above the file.
  const std::wstring path = dir_.Child(L"a\\b\\1_v_1.dmp");

  EXPECT_TRUE(WriteDumpInProcess(Setup(RecordingWriter, path), kRequesterId,
                                 &exception.pointers, &assertion, GetCurrentProcess()));

  const WriterCall& call = g_writer_call;
  ASSERT_EQ(1, call.calls);
  EXPECT_EQ(GetCurrentProcess(), call.process);
  EXPECT_EQ(GetCurrentProcessId(), call.process_id);
  EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_DISK), call.file_type);
  EXPECT_EQ(MiniDumpWithDataSegs, call.flags);
  ASSERT_TRUE(call.has_exception);
  EXPECT_EQ(kRequesterId, call.exception.ThreadId);
  EXPECT_EQ(&exception.pointers, call.exception.ExceptionPointers);
  // FALSE says that the exception pointers are addresses in the process that calls the writer,
  // which here is also the process being dumped.
  EXPECT_EQ(FALSE, call.exception.ClientPointers);

  // The second value is the thread that calls the writer, here the test's own, and the third is
  // the thread that asked for the dump.
  const HandlerInfoStream handler_info = {3, GetCurrentThreadId(), kRequesterId};
  ASSERT_EQ(2u, call.streams.size());
  EXPECT_EQ(kHandlerInfoStreamType, call.streams[0].first);
  // Three fields of four bytes. The sizes 12 here and 776 below are written as numbers so that a
  // change in the layout of either struct, which would change the stored streams, fails the test.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&handler_info), 12), call.streams[0].second);
  EXPECT_EQ(kAssertionInfoStreamType, call.streams[1].first);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&assertion), 776), call.streams[1].second);

  const MemoryRegion window = ExpectedWindow(CodeAddress());
  ASSERT_EQ(1u, call.memory.size());
  EXPECT_EQ(window.base, call.memory[0].base);
  EXPECT_EQ(window.size, call.memory[0].size);
  EXPECT_EQ(TRUE, call.module_answer);
  EXPECT_EQ(TRUE, call.thread_answer);
  EXPECT_EQ(TRUE, call.cancel_answer);
  EXPECT_EQ(FALSE, call.cancel_output.CheckCancel);
  EXPECT_EQ(FALSE, call.cancel_output.Cancel);
  // Found under the final name with exactly the bytes the writer wrote, nothing added or cut.
  EXPECT_EQ(g_writer_bytes, test::ReadWholeFile(path).value_or(""));
}

TEST_F(WriteDumpInProcessTest, WithoutExceptionHandsNoExceptionAndNoUnfilledWindow) {
  EXPECT_TRUE(WriteDumpInProcess(Setup(RecordingWriter, dir_.Child(L"d.dmp")), kRequesterId,
                                 nullptr, nullptr, GetCurrentProcess()));
  const WriterCall& call = g_writer_call;
  ASSERT_EQ(1, call.calls);
  EXPECT_FALSE(call.has_exception);
  ASSERT_EQ(1u, call.streams.size());
  EXPECT_EQ(kHandlerInfoStreamType, call.streams[0].first);
  EXPECT_EQ(12u, call.streams[0].second.size());
  EXPECT_TRUE(call.memory.empty());
  // Without an exception the reserved entry must stay empty; that is also why no memory was
  // offered above.
  EXPECT_EQ(0u, extra_memory_.items[0].base);
}

TEST_F(WriteDumpInProcessTest, InstructionOutsideCommittedMemoryGivesNoWindow) {
  void* reserved = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(nullptr, reserved);
  // The first address is in reserved pages that were never committed, the second in the lowest
  // pages, which Windows does not hand out.
  const uintptr_t instructions[] = {reinterpret_cast<uintptr_t>(reserved) + 0x800, 0x10};
  int serial = 0;
  for (uintptr_t instruction : instructions) {
    g_writer_call = WriterCall();
    SampleException exception(instruction);
    // Each dump gets a file name of its own because an existing file makes the call fail.
    EXPECT_TRUE(WriteDumpInProcess(Setup(RecordingWriter, dir_.Child(std::to_wstring(++serial) + L".dmp")),
                                   kRequesterId, &exception.pointers, nullptr,
                                   GetCurrentProcess()));
    // The exception itself is still handed over; only the bytes around its instruction are left
    // out.
    EXPECT_TRUE(g_writer_call.has_exception);
    EXPECT_TRUE(g_writer_call.memory.empty()) << instruction;
  }
  VirtualFree(reserved, 0, MEM_RELEASE);
}

// Both setups point to the same region list. The first dump fills its reserved entry and the
// second, having no exception, does not clear it, so the earlier window is offered again.
TEST_F(WriteDumpInProcessTest, ALaterDumpWithoutWindowSuppliesTheLastOne) {
  SampleException exception(CodeAddress());
  ASSERT_TRUE(WriteDumpInProcess(Setup(RecordingWriter, dir_.Child(L"1.dmp")), kRequesterId,
                                 &exception.pointers, nullptr, GetCurrentProcess()));
  g_writer_call = WriterCall();
  ASSERT_TRUE(WriteDumpInProcess(Setup(RecordingWriter, dir_.Child(L"2.dmp")), kRequesterId,
                                 nullptr, nullptr, GetCurrentProcess()));
  const MemoryRegion window = ExpectedWindow(CodeAddress());
  ASSERT_EQ(1u, g_writer_call.memory.size());
  EXPECT_EQ(window.base, g_writer_call.memory[0].base);
  EXPECT_EQ(window.size, g_writer_call.memory[0].size);
}

TEST_F(WriteDumpInProcessTest, NeverWritesOverAnExistingFile) {
  const std::wstring path = dir_.Child(L"d.dmp");
  ASSERT_TRUE(test::WriteWholeFile(path, "earlier dump"));
  EXPECT_FALSE(WriteDumpInProcess(Setup(RecordingWriter, path), kRequesterId, nullptr, nullptr,
                                  GetCurrentProcess()));
  // The existing file must be noticed before the writer is called, not after it has done its work.
  EXPECT_EQ(0, g_writer_call.calls);
  EXPECT_EQ("earlier dump", test::ReadWholeFile(path).value_or(""));
}

TEST_F(WriteDumpInProcessTest, CreatesNothingWithoutWriterOrPath) {
  const std::wstring path = dir_.Child(L"a\\d.dmp");
  EXPECT_FALSE(WriteDumpInProcess(Setup(nullptr, path), kRequesterId, nullptr, nullptr,
                                  GetCurrentProcess()));
  // The absent writer has to be detected before any directory is created.
  EXPECT_FALSE(test::PathExists(dir_.Child(L"a")));

  EXPECT_FALSE(WriteDumpInProcess(Setup(RecordingWriter, L""), kRequesterId, nullptr, nullptr,
                                  GetCurrentProcess()));
  // Built by hand because Setup turns any path into a string and so cannot pass null. An empty
  // path and a null one must both be refused.
  InProcessDumpSetup no_path = {RecordingWriter, MiniDumpNormal, nullptr, &extra_memory_, {}};
  EXPECT_FALSE(WriteDumpInProcess(no_path, kRequesterId, nullptr, nullptr, GetCurrentProcess()));
  EXPECT_EQ(0, g_writer_call.calls);
}

TEST_F(WriteDumpInProcessTest, AWriterResultOtherThanOneFailsAndLeavesNoFile) {
  // 2 is nonzero and would pass a plain truth test; only exactly TRUE counts as success.
  const BOOL results[] = {0, 2};
  for (BOOL result : results) {
    g_writer_result = result;
    const std::wstring path = dir_.Child(L"d" + std::to_wstring(result) + L".dmp");
    EXPECT_FALSE(WriteDumpInProcess(Setup(RecordingWriter, path), kRequesterId, nullptr, nullptr,
                                    GetCurrentProcess()))
        << result;
    EXPECT_FALSE(test::PathExists(path)) << result;
    // The dump is written under the same name with .tmp and renamed when it is done, so a failure
    // has to remove that file too.
    EXPECT_FALSE(test::PathExists(dir_.Child(L"d" + std::to_wstring(result) + L".tmp"))) << result;
  }
}

// The system's writer answers success on a full disk with whatever part of
// the file it got written.
TEST_F(WriteDumpInProcessTest, ADumpThatIsNotWholeFailsAndLeavesNoFile) {
  const std::string whole = EmptyWholeDump();
  // Each is shorter than the header or starts wrongly: no bytes at all, 12 bytes with the right
  // signature, the header short of its last byte, and a full header whose first byte is changed.
  // The writer still answers TRUE for them, so the failure must come from looking at the file
  // itself.
  const std::string cuts[] = {"", "MDMP partial", whole.substr(0, whole.size() - 1),
                              "XDMP" + whole.substr(4)};
  int serial = 0;
  for (const std::string& cut : cuts) {
    g_writer_bytes = cut;
    const std::wstring name = L"cut" + std::to_wstring(++serial);
    EXPECT_FALSE(WriteDumpInProcess(Setup(RecordingWriter, dir_.Child(name + L".dmp")), kRequesterId,
                                    nullptr, nullptr, GetCurrentProcess()))
        << cut.size();
    EXPECT_FALSE(test::PathExists(dir_.Child(name + L".dmp"))) << cut.size();
    EXPECT_FALSE(test::PathExists(dir_.Child(name + L".tmp"))) << cut.size();
  }
}

TEST_F(WriteDumpInProcessTest, TheDumpHasItsNameOnlyOnceWritten) {
  const std::wstring path = dir_.Child(L"named.dmp");
  g_watched_path = path;
  // Starts as true, so the false expected below proves that the writer looked and did not find the
  // name.
  g_watched_path_existed = true;
  EXPECT_TRUE(WriteDumpInProcess(Setup(RecordingWriter, path), kRequesterId, nullptr, nullptr,
                                 GetCurrentProcess()));
  EXPECT_FALSE(g_watched_path_existed) << "named while the writer still wrote";
  EXPECT_EQ(g_writer_bytes, test::ReadWholeFile(path).value_or(""));
  EXPECT_FALSE(test::PathExists(dir_.Child(L"named.tmp")));
}

// The symbol options dbghelp has while the writer runs, read by a writer
// that writes the least whole dump.
SymGetOptionsFn g_get_options = nullptr;
DWORD g_options_in_call = 0;

BOOL WINAPI OptionsRecordingWriter(HANDLE, DWORD, HANDLE file, MINIDUMP_TYPE,
                                   PMINIDUMP_EXCEPTION_INFORMATION,
                                   PMINIDUMP_USER_STREAM_INFORMATION,
                                   PMINIDUMP_CALLBACK_INFORMATION) {
  // Read from within the call, the only time at which the changed options can be seen, as they are
  // put back afterwards.
  g_options_in_call = g_get_options();
  DWORD written = 0;
  WriteFile(file, g_writer_bytes.data(), static_cast<DWORD>(g_writer_bytes.size()), &written,
            nullptr);
  return TRUE;
}

TEST_F(WriteDumpInProcessTest, DefersSymbolLoadsForTheCallOnlyAndGivesTheHostsOptionsBack) {
  UniqueLibrary dbghelp(LoadLibraryW(L"dbghelp.dll"));
  // Binds the real functions of dbghelp; the setups of the other tests come without them, so their
  // dumps involve no symbol options.
  symbol_options_ = BindSymbolOptionCalls(dbghelp.Get());
  ASSERT_NE(nullptr, symbol_options_.get);
  ASSERT_NE(nullptr, symbol_options_.set);
  g_get_options = symbol_options_.get;
  // The options belong to the whole process, so they are put back at the end for the tests that
  // follow.
  const DWORD saved = symbol_options_.get();
  // A host's own choice, with and without deferred loads in it.
  const DWORD host_choices[] = {SYMOPT_UNDNAME | SYMOPT_LOAD_LINES,
                                SYMOPT_DEFERRED_LOADS | SYMOPT_EXACT_SYMBOLS};
  for (DWORD host : host_choices) {
    symbol_options_.set(host);
    g_options_in_call = 0;
    const std::wstring path = dir_.Child(L"options" + std::to_wstring(host) + L".dmp");
    EXPECT_TRUE(WriteDumpInProcess(Setup(OptionsRecordingWriter, path), kRequesterId, nullptr,
                                   nullptr, GetCurrentProcess()));
    EXPECT_EQ(host | SYMOPT_DEFERRED_LOADS, g_options_in_call) << host;
    EXPECT_EQ(host, symbol_options_.get()) << host;
  }
  symbol_options_.set(saved);
}

// kernel32 does not export these functions, so both pointers are null, and a null library gives
// the same. Callers have to check the pointers before using them.
TEST(SymbolOptions, ALibraryWithoutThemGivesNoCalls) {
  UniqueLibrary kernel(LoadLibraryW(L"kernel32.dll"));
  const SymbolOptionCalls calls = BindSymbolOptionCalls(kernel.Get());
  EXPECT_EQ(nullptr, calls.get);
  EXPECT_EQ(nullptr, calls.set);
  EXPECT_EQ(nullptr, BindSymbolOptionCalls(nullptr).get);
}

// A dump file mapped for reading back with the system's reader.
class MappedDump {
 public:
  // Each step runs only if the one before succeeded, so a failure anywhere leaves the view null,
  // which valid() reports. The stream function is an address inside dbghelp, so the library must
  // stay loaded as long as this object is used.
  MappedDump(const std::wstring& path, const UniqueLibrary& dbghelp)
      : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)),
        read_stream_(dbghelp.Bind<ReadStreamFn>("MiniDumpReadDumpStream")) {
    if (file_) {
      mapping_.Reset(CreateFileMappingW(file_.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    }
    if (mapping_) view_ = MapViewOfFile(mapping_.Get(), FILE_MAP_READ, 0, 0, 0);
  }
  // A copy would unmap the same view a second time.
  MappedDump(const MappedDump&) = delete;
  MappedDump& operator=(const MappedDump&) = delete;
  ~MappedDump() {
    // Runs before the members are destroyed, so the view goes first and the mapping and file
    // handles after it.
    if (view_ != nullptr) UnmapViewOfFile(view_);
  }
  bool valid() const { return view_ != nullptr && read_stream_ != nullptr; }
  // The stream's bytes, or nothing when the dump has no stream of that type.
  bool Stream(ULONG type, std::string& bytes) const {
    PMINIDUMP_DIRECTORY entry = nullptr;
    void* data = nullptr;
    ULONG size = 0;
    // Calls through the bound pointer without a check, so valid() must have answered true. On
    // failure the caller's bytes are left as they were.
    if (!read_stream_(view_, type, &entry, &data, &size)) return false;
    // The data found lies inside the mapped view; copying it lets the bytes outlive this object.
    bytes.assign(static_cast<const char*>(data), size);
    return true;
  }

 private:
  using ReadStreamFn = BOOL(WINAPI*)(PVOID, ULONG, PMINIDUMP_DIRECTORY*, PVOID*, ULONG*);
  UniqueFile file_;
  UniqueHandle mapping_;
  ReadStreamFn read_stream_;
  void* view_ = nullptr;
};

TEST_F(WriteDumpInProcessTest, TheSystemWriterStoresTheModulesStreams) {
  UniqueLibrary dbghelp(LoadLibraryW(L"dbghelp.dll"));
  auto writer = dbghelp.Bind<MiniDumpWriteDumpFn>("MiniDumpWriteDump");
  ASSERT_NE(nullptr, writer);
  const AssertionInfo assertion = SampleAssertion();
  // A real thread this time, the one the dump's exception is attributed to, and one that exists
  // while the system's writer runs.
  const DWORD requester = GetCurrentThreadId();
  SampleException exception(CodeAddress());

  struct Case {
    const wchar_t* name;
    const AssertionInfo* assertion;
  } cases[] = {{L"with.dmp", &assertion}, {L"without.dmp", nullptr}};
  for (const Case& c : cases) {
    const InProcessDumpSetup setup = Setup(writer, dir_.Child(c.name));
    // Written from a thread of its own that waits for the request, as the
    // handler thread does: the writer suspends this thread, which must be
    // idle in its wait by then, not still inside the thread's creation
    // holding a lock the writer needs.
    bool written = false;
    DWORD writer_id = 0;
    UniqueHandle request(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // Checked before the thread is started: leaving the test with a thread that was not joined
    // would end the whole process.
    ASSERT_TRUE(request);
    std::thread handler_thread([&] {
      WaitForSingleObject(request.Get(), INFINITE);
      // The id is only known inside the thread, and the stored handler stream has to name this
      // thread as the one that wrote.
      writer_id = GetCurrentThreadId();
      written = WriteDumpInProcess(setup, requester, &exception.pointers, c.assertion,
                                   GetCurrentProcess());
    });
    Sleep(50);  // let the thread's start finish before it is woken
    SetEvent(request.Get());
    // Both results are set by the other thread without a lock, so they may be read only after this
    // join.
    handler_thread.join();
    ASSERT_TRUE(written) << c.name;

    MappedDump dump(dir_.Child(c.name), dbghelp);
    ASSERT_TRUE(dump.valid());
    std::string bytes;
    ASSERT_TRUE(dump.Stream(kHandlerInfoStreamType, bytes));
    const HandlerInfoStream handler_info = {3, writer_id, requester};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&handler_info), 12), bytes);

    // Without an assertion the stream must be absent altogether, not present and empty.
    EXPECT_EQ(c.assertion != nullptr, dump.Stream(kAssertionInfoStreamType, bytes)) << c.name;
    if (c.assertion != nullptr) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&assertion), 776), bytes);
    }

    ASSERT_TRUE(dump.Stream(ExceptionStream, bytes));
    ASSERT_GE(bytes.size(), sizeof(MINIDUMP_EXCEPTION_STREAM));
    MINIDUMP_EXCEPTION_STREAM stream;
    // Copied out because the characters of a string need not be aligned for this struct.
    std::memcpy(&stream, bytes.data(), sizeof(stream));
    EXPECT_EQ(requester, stream.ThreadId);
    // The code was made up for the sample, so finding it in the file shows that the record was
    // stored from the pointers handed over.
    EXPECT_EQ(exception.record.ExceptionCode, stream.ExceptionRecord.ExceptionCode);
  }
}

}  // namespace
}  // namespace crash
