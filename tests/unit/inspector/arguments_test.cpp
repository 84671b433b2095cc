// The inspector's command line and what it says about an access.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspection.h"

namespace crash {
namespace inspector {
namespace {

// One command line and what parsing it should give. For a row that is not valid, only the refusal
// and the presence of an error text are checked; the remaining fields are not compared.
struct ArgumentsCase {
  std::vector<std::wstring> arguments;
  bool valid;
  bool help;
  bool all_threads;
  bool json;
  std::vector<std::wstring> folders;
  std::wstring dump;
};

// A dump is required unless help is asked for: "--json" alone is refused, "--help" alone is
// accepted. A second dump, an unknown option and "--symbols" without a folder after it are refused
// too.
TEST(InspectorArguments, TakesOptionsInAnyOrderAndOneDump) {
  const ArgumentsCase cases[] = {
      {{L"a.dmp"}, true, false, false, false, {}, L"a.dmp"},
      {{L"--json", L"--all-threads", L"a.dmp"}, true, false, true, true, {}, L"a.dmp"},
      {{L"a.dmp", L"--symbols", L"C:\\x", L"--symbols", L"D:\\y"},
       true,
       false,
       false,
       false,
       {L"C:\\x", L"D:\\y"},
       L"a.dmp"},
      {{L"--help"}, true, true, false, false, {}, L""},
      {{L"-h", L"a.dmp"}, true, true, false, false, {}, L"a.dmp"},
      // A file whose name is a lone dash is a file.
      {{L"-"}, true, false, false, false, {}, L"-"},
      {{}, false, false, false, false, {}, L""},
      {{L"--json"}, false, false, false, true, {}, L""},
      {{L"--frobnicate", L"a.dmp"}, false, false, false, false, {}, L""},
      {{L"a.dmp", L"b.dmp"}, false, false, false, false, {}, L"a.dmp"},
      {{L"a.dmp", L"--symbols"}, false, false, false, false, {}, L"a.dmp"},
  };
  for (const ArgumentsCase& c : cases) {
    // Fresh for each row, so that folders gathered by one command line cannot show up in the next.
    Options options;
    std::string error;
    const bool valid = ParseArguments(c.arguments, options, error);
    const std::string label = testing::PrintToString(c.arguments);
    ASSERT_EQ(c.valid, valid) << label;
    // An error text is there exactly when parsing fails.
    EXPECT_EQ(valid, error.empty()) << label << ": " << error;
    if (!valid) continue;
    EXPECT_EQ(c.help, options.help) << label;
    EXPECT_EQ(c.all_threads, options.all_threads) << label;
    EXPECT_EQ(c.json, options.json) << label;
    EXPECT_EQ(c.folders, options.symbol_folders) << label;
    EXPECT_EQ(c.dump, options.dump_path) << label;
  }
}

// The message repeats the option as it was typed, so the user can see which argument was refused.
TEST(InspectorArguments, SaysWhatIsWrong) {
  Options options;
  std::string error;
  EXPECT_FALSE(ParseArguments({L"--frobnicate", L"a.dmp"}, options, error));
  EXPECT_EQ("unknown option --frobnicate", error);
}

// An exception code with its parameters: where an access is described, the first parameter selects
// the operation and the second is the address.
struct AccessCase {
  uint32_t code;
  std::vector<uint64_t> parameters;
  const char* operation;  // null: nothing to say
  uint64_t address;
};

// The code is judged as well as the parameters: {1, 0} is a write to address 0 under the second
// row's code, but nothing under 0xC0000094. An operation value of 2, or fewer than two parameters,
// also gives nothing, while a third parameter does no harm.
TEST(DescribeAccess, DecodesWhatTheFaultingInstructionTried) {
  const AccessCase cases[] = {
      {0xC0000005, {0, 0x10}, "read", 0x10},
      {0xC0000005, {1, 0}, "write", 0},
      {0xC0000005, {8, 0x00401000}, "execute", 0x00401000},
      {0xC0000006, {0, 0x7FFE0000, 0xC000009C}, "read", 0x7FFE0000},
      {0xC00000FD, {1, 0x004B1C1C}, "write", 0x004B1C1C},
      {0xC0000005, {2, 0x10}, nullptr, 0},
      {0xC0000005, {1}, nullptr, 0},
      {0xC0000005, {}, nullptr, 0},
      {0xC0000094, {1, 0}, nullptr, 0},
      {0xC000000D, {0x72F6C8, 0x72F8C8, 0}, nullptr, 0},
  };
  for (const AccessCase& c : cases) {
    std::optional<Access> access = DescribeAccess(c.code, c.parameters);
    const std::string label = testing::PrintToString(c.parameters);
    if (c.operation == nullptr) {
      EXPECT_FALSE(access) << std::hex << c.code << " " << label;
      // There is no access to look into, so the row's address is not compared.
      continue;
    }
    ASSERT_TRUE(access) << std::hex << c.code << " " << label;
    EXPECT_EQ(c.operation, access->operation);
    EXPECT_EQ(c.address, access->address);
  }
}

}  // namespace
}  // namespace inspector
}  // namespace crash
