// The crash signature a collection service counts crashes by: the same for
// the same crash in another build whose code moved, different for
// different crashes.
#include <set>

#include "host_values.h"
#include "inspector_run.h"

namespace crash {
namespace test {
namespace {

using namespace symbol_host;

constexpr DWORD kIllegalInstruction = 0xC000001D;
constexpr wchar_t kMovedHost[] = L"symbol_host_moved.exe";

// One crash to provoke in both builds, with the exit code the host must end with.
struct SignatureCase {
  const wchar_t* kind;
  DWORD code;
  const char* innermost;  // the function the signature starts with
};

// The other build runs under the first one's file name, as a rebuilt
// release does.
class SignatureTest : public InspectorTest {
 protected:
  void SetUp() override {
    InspectorTest::SetUp();
    app_dir_ = scratch_.Child(L"rebuilt");
    ASSERT_TRUE(CreateDirectoryW(app_dir_.c_str(), nullptr));
    // The copy takes the first build's file name because the signature contains the module's name;
    // under its own name the two could not be equal. TRUE makes the copy fail if the target
    // exists.
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\" + kMovedHost).c_str(),
                          (app_dir_ + L"\\" + kDwarf4Host).c_str(), TRUE));
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\crash_module.dll").c_str(),
                          (app_dir_ + L"\\crash_module.dll").c_str(), TRUE));
  }

  // The dump of the rebuilt host's crash of `kind`.
  std::wstring CrashRebuilt(const wchar_t* kind, DWORD code) {
    // CrashHost starts programs from BinDir(), so the copy in app_dir_ is run here directly, into
    // a dump directory of its own for each kind. last_run_ keeps describing the first build's run.
    const std::wstring dumps = scratch_.Child(std::wstring(L"rebuilt-") + kind);
    ProcessOutcome host = RunProcess(
        JoinCommandLine({app_dir_ + L"\\" + kDwarf4Host, L"--dmpdir", dumps, L"--crash", kind}), {},
        kHostTimeoutMs);
    EXPECT_TRUE(host.finished);
    EXPECT_EQ(code, host.exit_code);
    std::vector<std::wstring> files = ListFiles(dumps);
    EXPECT_EQ(1u, files.size());
    return files.size() == 1 ? dumps + L"\\" + files[0] : std::wstring();
  }

  std::wstring app_dir_;
};

std::set<uint64_t> Addresses(const JsonNode& json) {
  std::set<uint64_t> addresses;
  // Without threads at() throws, and the test fails there instead of comparing two empty sets.
  for (const JsonNode& frame : json["threads"].items.at(0)["frames"].items) {
    addresses.insert(frame["address"].number);
  }
  return addresses;
}

TEST_F(SignatureTest, IsTheSameInAnotherBuildAndDiffersBetweenCrashes) {
  // For the null call the expected function is the caller, since the innermost frame lies at
  // address 0 and has no function.
  const SignatureCase cases[] = {
      {kNullWriteOnWorker, kAccessViolation, kNullWriteFunction},
      {kInlinedFunction, kAccessViolation, kInlinedFunctionName},
      {kLambda, kAccessViolation, "operator()"},
      {kDestructor, kAccessViolation, kDestructorName},
      {kNullCall, kAccessViolation, kNullCallCaller},
      {kFirstByte, kIllegalInstruction, kFirstByteFunction},
  };
  std::set<std::string> signatures;
  for (const SignatureCase& c : cases) {
    SCOPED_TRACE(Narrow(c.kind));
    // CrashHost demands exactly one dump, so each kind gets a directory of its own.
    dump_dir_ = scratch_.Child(std::wstring(L"dumps-") + c.kind);
    const std::wstring first = CrashHost(kDwarf4Host, c.kind, c.code);
    const std::wstring rebuilt = CrashRebuilt(c.kind, c.code);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(rebuilt.empty());
    const JsonNode one = InspectJson({first});
    // Points the inspector at the rebuilt host's directory, because the file of that name in
    // BinDir() is the other build.
    const JsonNode other = InspectJson({L"--symbols", app_dir_, rebuilt});
    const std::string signature = one["signature"].text;
    const size_t code_end = signature.find(' ');
    EXPECT_EQ(code_end,
              signature.find(std::string(" ") + Narrow(kDwarf4Host) + "!" + c.innermost, code_end))
        << signature;
    // An address would change whenever the code moves, so none may appear.
    EXPECT_EQ(std::string::npos, signature.find("0x")) << signature;
    // Guards the comparison below: if both builds had the same addresses, equal signatures would
    // prove nothing about moved code.
    EXPECT_NE(Addresses(one), Addresses(other)) << "the rebuilt code did not move";
    EXPECT_EQ(signature, other["signature"].text);
    signatures.insert(signature);

    ToolRun text = RunInspector(scratch_, {first});
    // The line breaks on both sides make this a whole line, not part of a longer one.
    EXPECT_NE(std::string::npos, text.output.find("\nsignature: " + signature + "\n"))
        << text.output;
  }
  // Equal signatures merge in the set: if two of the six crashes shared one, its size would be 5.
  EXPECT_EQ(sizeof(cases) / sizeof(cases[0]), signatures.size());
}

}  // namespace
}  // namespace test
}  // namespace crash
