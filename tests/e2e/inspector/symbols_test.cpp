// What each kind of image gives a frame (DWARF 4, DWARF 5, no symbols at
// all), and where the inspector finds an image that is not at the path the
// dump records.
#include <cstdio>
#include <cstring>

#include "dump_surgery.h"
#include "host_values.h"
#include "inspector_run.h"
#include "win/win.h"

namespace crash {
namespace test {
namespace {

using namespace symbol_host;

const JsonNode& FirstFrame(const JsonNode& json) {
  return json["threads"].items.at(0)["frames"].items.at(0);
}

const JsonNode* ModuleNamed(const JsonNode& json, const std::string& name) {
  for (const JsonNode& module : json["modules"].items) {
    if (EndsWith(module["path"].text, "\\" + name)) return &module;
  }
  return nullptr;
}

TEST_F(InspectorTest, ADwarf5ImageNamesTheFunctionFileAndLine) {
  const std::wstring dump = CrashHost(kDwarf5Host, kNullWriteOnWorker, kAccessViolation);
  ASSERT_FALSE(dump.empty());
  const JsonNode json = InspectJson({dump});
  const JsonNode& frame = FirstFrame(json);
  EXPECT_EQ(Narrow(kDwarf5Host), frame["module"].text);
  EXPECT_EQ(kNullWriteFunction, frame["function"].text);
  // The system's dbghelp reads no DWARF 5; the inspector reads it itself.
  EXPECT_TRUE(EndsWith(frame["file"].text, "symbol_host.cpp")) << frame["file"].text;
  EXPECT_EQ(last_run_.ReportedNumber(kFaultLine), frame["line"].number);
  EXPECT_EQ("inventory::WorkerPool::ThreadMain(void*)",
            json["threads"].items[0]["frames"].items.at(1)["function"].text);
}

TEST_F(InspectorTest, AStrippedImageGivesModuleAndOffsetOnly) {
  const std::wstring dump = CrashHost(kStrippedHost, kNullWriteOnWorker, kAccessViolation);
  ASSERT_FALSE(dump.empty());
  const JsonNode json = InspectJson({dump});
  const JsonNode* host = ModuleNamed(json, Narrow(kStrippedHost));
  ASSERT_TRUE(host);
  const std::vector<JsonNode>& frames = json["threads"].items.at(0)["frames"].items;
  ASSERT_GE(frames.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Narrow(kStrippedHost), frames[i]["module"].text) << i;
    EXPECT_EQ(frames[i]["address"].number - (*host)["base"].number, frames[i]["offset"].number);
    EXPECT_TRUE(frames[i]["function"].IsNull()) << frames[i]["function"].text;
    EXPECT_TRUE(frames[i]["file"].IsNull());
  }
  // The image is found, just without names: its unwind tables still lead
  // the walk out into the system's frames.
  EXPECT_FALSE((*host)["image"].IsNull());
  EXPECT_EQ("kernel32.dll", frames[2]["module"].text);
  EXPECT_FALSE(frames[2]["function"].IsNull());

  ToolRun text = RunInspector(scratch_, {dump});
  const std::string first = "  #0   0x";
  const size_t at = text.output.find(first);
  ASSERT_NE(std::string::npos, at) << text.output;
  const std::string line = text.output.substr(at, text.output.find('\n', at) - at);
  char offset[24];
  snprintf(offset, sizeof(offset), "+0x%llX",
           static_cast<unsigned long long>(frames[0]["offset"].number));
  EXPECT_TRUE(EndsWith(line, Narrow(kStrippedHost) + offset)) << line;
}

// A dump is untrusted: a module path it records that names a pipe, a
// device or a share is never opened. A pipe server of the test's own
// watches for the connection that opening its name would make.
TEST_F(InspectorTest, NeverOpensAPipeDeviceOrShareThatADumpNamesAsAModule) {
  const std::wstring source = CrashHost(kDwarf4Host, kNullWriteOnWorker, kAccessViolation);
  ASSERT_FALSE(source.empty());
  const std::string good = ReadWholeFile(source).value_or(std::string());
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\inspector-trap-" + std::to_wstring(GetCurrentProcessId());
  UniqueFile pipe(CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe.Get());
  UniqueHandle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped = {};
  overlapped.hEvent = connected.Get();
  ASSERT_FALSE(ConnectNamedPipe(pipe.Get(), &overlapped));
  ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
  // The wait for a client ends before `overlapped` goes, however the test ends.
  struct PendingConnect {
    HANDLE pipe;
    OVERLAPPED* overlapped;
    ~PendingConnect() {
      DWORD ignored = 0;
      CancelIo(pipe);
      GetOverlappedResult(pipe, overlapped, &ignored, TRUE);
    }
  } pending{pipe.Get(), &overlapped};

  const std::wstring hostile_names[] = {
      pipe_name,
      L"\\\\127.0.0.1\\share\\" + std::wstring(kDwarf4Host),
      L"\\\\.\\C:\\windows\\" + std::wstring(kDwarf4Host),
  };
  for (const std::wstring& name : hostile_names) {
    SCOPED_TRACE(Narrow(name));
    DumpBytes dump(good);
    ASSERT_TRUE(dump.RenameModule(0, name));
    const std::wstring path = scratch_.Child(L"hostile.dmp");
    ASSERT_TRUE(WriteWholeFile(path, dump.bytes()));
    const JsonNode json = InspectJson({path});
    const JsonNode& module = json["modules"].items.at(0);
    EXPECT_EQ(Narrow(name), module["path"].text);
    EXPECT_TRUE(module["image"].IsNull());
    EXPECT_NE(std::string::npos, module["image_problem"].text.find("is not opened"))
        << module["image_problem"].text;
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(connected.Get(), 0))
        << "the inspector connected to the pipe the dump names";
  }
  // Folders the user names are searched by the plain file name, so the
  // image is still found there.
  DumpBytes dump(good);
  ASSERT_TRUE(dump.RenameModule(0, pipe_name.substr(0, pipe_name.rfind(L'\\') + 1) +
                                       std::wstring(kDwarf4Host)));
  const std::wstring path = scratch_.Child(L"hostile.dmp");
  ASSERT_TRUE(WriteWholeFile(path, dump.bytes()));
  const JsonNode json = InspectJson({L"--symbols", BinDir(), path});
  EXPECT_EQ(kNullWriteFunction, FirstFrame(json)["function"].text);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(connected.Get(), 0));
}

// The host runs from a copy that is gone when the dump is read, as on a
// developer's machine far from where the crash happened.
class MovedImageTest : public InspectorTest {
 protected:
  void SetUp() override {
    InspectorTest::SetUp();
    app_dir_ = scratch_.Child(L"app");
    ASSERT_TRUE(CreateDirectoryW(app_dir_.c_str(), nullptr));
    for (const wchar_t* file : {kDwarf4Host, L"crash_module.dll"}) {
      ASSERT_TRUE(
          CopyFileW((BinDir() + L"\\" + file).c_str(), (app_dir_ + L"\\" + file).c_str(), TRUE));
    }
    ProcessOutcome host = RunProcess(JoinCommandLine({app_dir_ + L"\\" + kDwarf4Host, L"--dmpdir",
                                                      dump_dir_, L"--crash", kNullWriteOnWorker}),
                                     {}, kHostTimeoutMs);
    ASSERT_TRUE(host.finished);
    ASSERT_EQ(kAccessViolation, host.exit_code);
    std::vector<std::wstring> dumps = ListFiles(dump_dir_);
    ASSERT_EQ(1u, dumps.size());
    dump_ = dump_dir_ + L"\\" + dumps[0];
    ASSERT_TRUE(DeleteFileW((app_dir_ + L"\\" + kDwarf4Host).c_str()));
  }

  // A folder holding another build of the host under the same name.
  std::wstring OtherBuildFolder() {
    std::wstring folder = scratch_.Child(L"other build");
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_TRUE(CopyFileW((BinDir() + L"\\" + kStrippedHost).c_str(),
                          (folder + L"\\" + kDwarf4Host).c_str(), TRUE));
    return folder;
  }

  std::wstring app_dir_;
  std::wstring dump_;
};

TEST_F(MovedImageTest, WithoutTheImageSaysSoOnceAndShowsModuleAndOffset) {
  const JsonNode json = InspectJson({dump_});
  const JsonNode& frame = FirstFrame(json);
  EXPECT_EQ(Narrow(kDwarf4Host), frame["module"].text);
  EXPECT_TRUE(frame["function"].IsNull()) << frame["function"].text;
  const JsonNode* host = ModuleNamed(json, Narrow(kDwarf4Host));
  ASSERT_TRUE(host);
  EXPECT_TRUE((*host)["image"].IsNull());
  EXPECT_FALSE((*host)["image_problem"].IsNull());

  ToolRun text = RunInspector(scratch_, {dump_});
  EXPECT_EQ(0u, text.exit_code);
  const std::string note = "note: " + Narrow(kDwarf4Host) + ": no image of this build at ";
  const size_t at = text.output.find(note);
  ASSERT_NE(std::string::npos, at) << text.output;
  EXPECT_EQ(std::string::npos, text.output.find(note, at + 1)) << "said once";
  EXPECT_NE(std::string::npos, text.output.find("its frames show module and offset only", at));
}

TEST_F(MovedImageTest, FindsTheImageInAFolderGivenWithSymbols) {
  const JsonNode json = InspectJson({L"--symbols", BinDir(), dump_});
  EXPECT_EQ(kNullWriteFunction, FirstFrame(json)["function"].text);
  EXPECT_FALSE(FirstFrame(json)["line"].IsNull());
  const JsonNode* host = ModuleNamed(json, Narrow(kDwarf4Host));
  ASSERT_TRUE(host);
  EXPECT_EQ(Narrow(BinDir() + L"\\" + kDwarf4Host), (*host)["image"].text);
}

TEST_F(MovedImageTest, FindsTheImageThroughTheSymbolPathVariable) {
  ScopedVariable symbol_path(L"_NT_SYMBOL_PATH", L"srv*" + scratch_.Child(L"no cache") +
                                                     L"*https://127.0.0.1/none;" + BinDir());
  const JsonNode json = InspectJson({dump_});
  EXPECT_EQ(kNullWriteFunction, FirstFrame(json)["function"].text);
}

TEST_F(MovedImageTest, FindsTheImageInASymbolStoreItWasAddedTo) {
  const std::wstring store = scratch_.Child(L"store");
  ToolRun add = RunInspector(scratch_, {L"--store-add", store, BinDir() + L"\\" + kDwarf4Host,
                                        BinDir() + L"\\crash_module.dll"});
  EXPECT_EQ(0u, add.exit_code) << add.output << add.errors;
  char key[24];
  // The store's folder for the image: its time stamp and size as the dump
  // recorded them, read from the image's own headers here.
  const std::optional<std::string> image = ReadWholeFile(BinDir() + L"\\" + kDwarf4Host);
  ASSERT_TRUE(image);
  uint32_t pe = 0, stamp = 0, size = 0;
  memcpy(&pe, image->data() + 0x3C, 4);
  memcpy(&stamp, image->data() + pe + 8, 4);
  memcpy(&size, image->data() + pe + 24 + 56, 4);
  snprintf(key, sizeof(key), "%08X%x", stamp, size);
  const std::wstring stored = store + L"\\" + kDwarf4Host + L"\\" + Wide(key) + L"\\" + kDwarf4Host;
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(stored.c_str())) << Narrow(stored);
  EXPECT_NE(std::string::npos, add.output.find("stored as " + Narrow(stored))) << add.output;

  // Added again: already there. A file that is no image: refused.
  ToolRun again = RunInspector(scratch_, {L"--store-add", store, BinDir() + L"\\" + kDwarf4Host});
  EXPECT_EQ(0u, again.exit_code);
  EXPECT_NE(std::string::npos, again.output.find("already stored as ")) << again.output;
  ToolRun refused = RunInspector(scratch_, {L"--store-add", store, dump_});
  EXPECT_EQ(1u, refused.exit_code);
  EXPECT_NE(std::string::npos, refused.errors.find("no image file")) << refused.errors;

  // The binaries are only in the store now.
  const JsonNode from_option = InspectJson({L"--symbols", store, dump_});
  EXPECT_EQ(kNullWriteFunction, FirstFrame(from_option)["function"].text);
  EXPECT_EQ(Narrow(stored), (*ModuleNamed(from_option, Narrow(kDwarf4Host)))["image"].text);
  ScopedVariable symbol_path(L"_NT_SYMBOL_PATH", L"srv*" + store + L"*https://127.0.0.1/none");
  const JsonNode from_variable = InspectJson({dump_});
  EXPECT_EQ(kNullWriteFunction, FirstFrame(from_variable)["function"].text);
  EXPECT_FALSE(FirstFrame(from_variable)["line"].IsNull());
}

TEST_F(MovedImageTest, PassesOverAnotherBuildOfTheSameName) {
  const std::wstring other = OtherBuildFolder();
  const JsonNode alone = InspectJson({L"--symbols", other, dump_});
  EXPECT_TRUE(FirstFrame(alone)["function"].IsNull());
  const JsonNode* host = ModuleNamed(alone, Narrow(kDwarf4Host));
  ASSERT_TRUE(host);
  EXPECT_NE(std::string::npos, (*host)["image_problem"].text.find("is another build"))
      << (*host)["image_problem"].text;

  // The folders are tried in the order given.
  const JsonNode both = InspectJson({L"--symbols", other, L"--symbols", BinDir(), dump_});
  EXPECT_EQ(kNullWriteFunction, FirstFrame(both)["function"].text);
}

}  // namespace
}  // namespace test
}  // namespace crash
