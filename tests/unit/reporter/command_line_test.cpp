#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "reporter/reporter.h"

namespace crash {
namespace {

struct CommandLineCase {
  const wchar_t* pid;
  const wchar_t* vid;
  const wchar_t* cmd;
  const wchar_t* para;
  const wchar_t* dump;
  const wchar_t* expected;
};

TEST(ReporterCommandLine, ComposesEveryOptionalPiece) {
  const CommandLineCase cases[] = {
      {L"4711", L"2.5.0", L"D:\\Tools\\reporter.exe", L"lang=en mode=silent",
       L"D:\\Dumps\\4711_2.5.0_20240315093012345.dmp",
       L"\"D:\\Tools\\reporter.exe\"  pid=4711 version=2.5.0 "
       L"\"dmpfile=D:\\Dumps\\4711_2.5.0_20240315093012345.dmp\" lang=en mode=silent "},
      {L"4711", L"2.5.0", L"D:\\Tools\\reporter.exe", L"", L"",
       L"\"D:\\Tools\\reporter.exe\"  pid=4711 version=2.5.0"},
      {L"1", L"v", L"D:\\r.exe", L"", L"D:\\d.dmp",
       L"\"D:\\r.exe\"  pid=1 version=v \"dmpfile=D:\\d.dmp\""},
      {L"1", L"v", L"D:\\r.exe", L"a", L"", L"\"D:\\r.exe\"  pid=1 version=v a "},
      {L"", L"", L"D:\\r.exe", L"", L"D:\\d.dmp",
       L"\"D:\\r.exe\"  pid= version= \"dmpfile=D:\\d.dmp\""},
      {L"-2147483648", L"1.0 beta", L"C:\\Program Files\\Bug Report\\r.exe", L"", L"",
       L"\"C:\\Program Files\\Bug Report\\r.exe\"  pid=-2147483648 version=1.0 beta"},
      // Nothing is quoted or escaped beyond the fixed quotes.
      {L"1", L"v", L"D:\\r.exe", L"a \"b c\"  d\\", L"D:\\my dumps\\x.dmp",
       L"\"D:\\r.exe\"  pid=1 version=v \"dmpfile=D:\\my dumps\\x.dmp\" a \"b c\"  d\\ "},
      {nullptr, nullptr, L"D:\\r.exe", nullptr, nullptr, L"\"D:\\r.exe\"  pid= version="},
  };
  for (const auto& c : cases) {
    wchar_t out[kCommandLineUnits];
    ASSERT_TRUE(ComposeReporterCommandLine(c.pid, c.vid, c.cmd, c.para, c.dump, out))
        << c.expected;
    EXPECT_EQ(std::wstring(c.expected), std::wstring(out));
  }
}

TEST(ReporterCommandLine, WorkedExampleIs120Units) {
  wchar_t out[kCommandLineUnits];
  ASSERT_TRUE(ComposeReporterCommandLine(L"4711", L"2.5.0", L"D:\\Tools\\reporter.exe",
                                         L"lang=en mode=silent",
                                         L"D:\\Dumps\\4711_2.5.0_20240315093012345.dmp", out));
  EXPECT_EQ(120u, wcslen(out));
}

// Which of the five texts carries the length.
enum class Piece { kPid, kVid, kCmd, kPara, kDump };

bool ComposeWithLongPiece(Piece piece, size_t length, wchar_t (&out)[kCommandLineUnits]) {
  const std::wstring longer(length, L'x');
  const wchar_t* pid = piece == Piece::kPid ? longer.c_str() : L"4711";
  const wchar_t* vid = piece == Piece::kVid ? longer.c_str() : L"2.5.0";
  const wchar_t* cmd = piece == Piece::kCmd ? longer.c_str() : L"D:\\r.exe";
  const wchar_t* para = piece == Piece::kPara ? longer.c_str() : L"lang=en";
  const wchar_t* dump = piece == Piece::kDump ? longer.c_str() : L"D:\\d.dmp";
  return ComposeReporterCommandLine(pid, vid, cmd, para, dump, out);
}

TEST(ReporterCommandLine, FitsUpTo1023UnitsAndRefusesOneMore) {
  for (Piece piece : {Piece::kPid, Piece::kVid, Piece::kCmd, Piece::kPara, Piece::kDump}) {
    SCOPED_TRACE(static_cast<int>(piece));
    wchar_t out[kCommandLineUnits];
    ASSERT_TRUE(ComposeWithLongPiece(piece, 1, out));
    const size_t fitting = kCommandLineUnits - 1 - wcslen(out) + 1;

    ASSERT_TRUE(ComposeWithLongPiece(piece, fitting, out));
    EXPECT_EQ(kCommandLineUnits - 1, wcslen(out));

    for (wchar_t& unit : out) unit = L'?';
    EXPECT_FALSE(ComposeWithLongPiece(piece, fitting + 1, out));
    EXPECT_EQ(std::wstring(kCommandLineUnits, L'\0'), std::wstring(out, kCommandLineUnits));
  }
}

}  // namespace
}  // namespace crash
