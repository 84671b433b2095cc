// The option language every host speaks (tools/sample_host/host_options.h)
// and the crash host's hex texts, read from argument lists as a host's
// command line gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_text.h"
#include "host_options.h"

namespace {

using host_options::CommonOptions;
using host_options::ModuleValues;
using host_options::Read;

// What reading `arguments` one option after another ends with: the first
// result that is not kRead, or kRead when all were read.
Read ReadAll(std::vector<std::wstring> arguments, CommonOptions& options) {
  std::vector<wchar_t*> argv;
  for (std::wstring& argument : arguments) argv.push_back(&argument[0]);
  const int argc = static_cast<int>(argv.size());
  for (int i = 0; i < argc; ++i) {
    const Read read = host_options::ReadCommonOption(argc, argv.data(), i, options);
    if (read != Read::kRead) return read;
  }
  return Read::kRead;
}

TEST(HostOptions, ReadTheFiveValuesTheLibraryAndAPlainFault) {
  CommonOptions options;
  ASSERT_EQ(Read::kRead,
            ReadAll({L"--pid", L"-2147483648", L"--vid", L"2.5 \"rc\"", L"--cmd", L"C:\\r.exe",
                     L"--para", L"", L"--dmpdir", L"D:\\d", L"--dll", L"C:\\m.dll", L"--crash",
                     L"stack-overflow-worker"},
                    options));
  EXPECT_EQ(-2147483647 - 1, options.values.pid);
  EXPECT_EQ(L"2.5 \"rc\"", options.values.vid);
  EXPECT_EQ(L"C:\\r.exe", options.values.cmd);
  EXPECT_EQ(L"", options.values.para);
  EXPECT_EQ(L"D:\\d", options.values.dmpdir);
  EXPECT_TRUE(options.values.has_cmd);
  EXPECT_TRUE(options.values.has_para);
  EXPECT_EQ(L"C:\\m.dll", options.dll);
  ASSERT_NE(nullptr, options.fault);
  EXPECT_EQ(crash::provoke::Fault::kStackOverflow, options.fault->fault);
  EXPECT_TRUE(options.fault->on_worker);
  EXPECT_FALSE(options.help);
}

TEST(HostOptions, TellWhatIsNotTheirsFromWhatIsWrong) {
  struct Case {
    std::vector<std::wstring> arguments;
    Read expected;
  };
  const Case cases[] = {
      {{L"--pid"}, Read::kBad},
      {{L"--pid", L"12x"}, Read::kBad},
      {{L"--pid", L""}, Read::kBad},
      {{L"--pid", L"99999999999"}, Read::kBad},
      {{L"--vid"}, Read::kBad},
      {{L"--crash"}, Read::kBad},
      {{L"--dll"}, Read::kBad},
      // Left to a host that knows more kinds or options.
      {{L"--crash", L"purecall"}, Read::kNotShared},
      {{L"--threads", L"8"}, Read::kNotShared},
      {{L"--pidx", L"1"}, Read::kNotShared},
      {{L"pid", L"1"}, Read::kNotShared},
  };
  for (const Case& c : cases) {
    CommonOptions options;
    EXPECT_EQ(c.expected, ReadAll(c.arguments, options)) << testing::PrintToString(c.arguments);
  }
}

TEST(HostOptions, NoCmdAndNoParaPassNullAndHelpIsNoted) {
  CommonOptions options;
  ASSERT_EQ(Read::kRead, ReadAll({L"--no-cmd", L"--no-para", L"--help"}, options));
  EXPECT_FALSE(options.values.has_cmd);
  EXPECT_FALSE(options.values.has_para);
  EXPECT_TRUE(options.help);
}

TEST(HostOptions, ASecondSetOfValuesIsReadUnderItsPrefix) {
  std::vector<std::wstring> arguments = {L"--reinit-pid", L"7",  L"--reinit-no-cmd",
                                         L"--pid",        L"8",  L"--reinit-dmpdir",
                                         L"E:\\x",        L"--dmpdir"};
  std::vector<wchar_t*> argv;
  for (std::wstring& argument : arguments) argv.push_back(&argument[0]);
  const int argc = static_cast<int>(argv.size());
  ModuleValues second;
  std::vector<Read> reads;
  for (int i = 0; i < argc; ++i) {
    reads.push_back(host_options::ReadModuleValue(argc, argv.data(), i, L"--reinit-", second));
  }
  EXPECT_EQ((std::vector<Read>{Read::kRead, Read::kRead, Read::kNotShared, Read::kNotShared,
                               Read::kRead, Read::kNotShared}),
            reads);
  EXPECT_EQ(7, second.pid);
  EXPECT_FALSE(second.has_cmd);
  EXPECT_EQ(L"E:\\x", second.dmpdir);
}

TEST(HexText, CarriesEveryUnitBothWaysAndRefusesWhatIsNotWholeUnits) {
  const std::wstring text = {L'a', 0xD800, L'"', L'\x01', 0xFFFF, L'\\'};
  const std::wstring hex = crash_host::HexText(text);
  EXPECT_EQ(L"0061D80000220001FFFF005C", hex);
  std::wstring decoded;
  ASSERT_TRUE(crash_host::DecodeHexText(hex, decoded));
  EXPECT_EQ(text, decoded);
  ASSERT_TRUE(crash_host::DecodeHexText(L"", decoded));
  EXPECT_EQ(L"", decoded);

  for (const wchar_t* bad : {L"006", L"00G1", L"+061", L" 061", L"0x61"}) {
    std::wstring out = L"kept";
    EXPECT_FALSE(crash_host::DecodeHexText(bad, out)) << testing::PrintToString(std::wstring(bad));
    EXPECT_EQ(L"kept", out);
  }
}

}  // namespace
