// Settings the reporter cannot use are logged and ignored, and the dump
// still goes; without a dump, or without a usable address, the exit code
// says which.
#include "reporter_run.h"
#include "upload_fixture.h"

namespace crash {
namespace test {
namespace {

// One run of the reporter with a setting it refuses. The field and value show what the delivery
// held all the same, and an empty field marks a case that must deliver nothing.
struct BadSettingCase {
  std::vector<std::wstring> para;  // besides a good url= (unless url_given)
  bool url_given;
  DWORD exit_code;
  std::string logged;  // a line holding this
  // A field of the delivery and its value ("" for no delivery).
  std::string field;
  std::string value;
};

// The cases run one after another against the same bucket, dump folder and log, and nothing is
// cleared between them. The checks therefore compare with counts taken just before each run.
TEST_F(UploadTest, SettingsThatCannotBeUsedAreLoggedAndIgnored) {
  const std::string pid = Narrow(kHostPidText);
  // RunReporterFor passes kHostPidText itself, so finding it in the delivery shows that the bad
  // setting did not disturb the rest. In the pid=999 case the second pid is the one dropped. An
  // empty product= leaves the name crash_reporter in place.
  const BadSettingCase cases[] = {
      {{L"max-dumps=abc"}, false, 0, "ignored \"max-dumps=abc\": not a count", "pid", pid},
      {{L"max-dumps=-1"}, false, 0, "ignored \"max-dumps=-1\": not a count", "pid", pid},
      {{L"max-mb=99999999999"}, false, 0, "\"max-mb=99999999999\": not a size in MB", "pid", pid},
      {{L"keep-uploaded=yes"}, false, 0, "\"keep-uploaded=yes\": not 0 or 1", "pid", pid},
      {{L"timeout-ms=5"}, false, 0, "\"timeout-ms=5\": not a time in ms", "pid", pid},
      {{L"retry-delays-ms=1,x"}, false, 0, "\"retry-delays-ms=1,x\": not a list", "pid", pid},
      {{L"justaword"}, false, 0, "ignored \"justaword\": not a key=value setting", "pid", pid},
      {{L"=value"}, false, 0, "ignored \"=value\": not a key=value setting", "pid", pid},
      {{L"product="}, false, 0, "ignored \"product=\": empty", "product", "crash_reporter"},
      {{L"upload_file_minidump=x"}, false, 0, "the dump's own field", "pid", pid},
      {{L"--bogus"}, false, 0, "ignored unknown option --bogus", "pid", pid},
      {{L"pid=999"}, false, 0, "ignored \"pid=999\": given twice", "pid", pid},
      {{L"url=ftp://127.0.0.1/x"}, true, 5, "not an http:// or https:// address", "", ""},
      {{L"url=http://"}, true, 5, "ignored \"url=http://\"", "", ""},
      {{L"url="}, true, 5, "no url= given", "", ""},
  };
  int index = 0;
  for (const BadSettingCase& c : cases) {
    const std::string label = Narrow(c.para[0]);
    // The index becomes the milliseconds in the name, so each case gets a dump file of its own.
    const std::wstring dump = dump_dir_ + L"\\" + DumpName(index++);
    ASSERT_TRUE(WriteWholeFile(dump, std::string(4096, 'x')));
    std::vector<std::wstring> para = c.para;
    if (!c.url_given) para.push_back(L"url=" + Url());
    // More dumps than a day's default limit go to the service here.
    para.push_back(L"max-uploads-per-day=0");
    const size_t before = Deliveries().size();
    // LogCount gives 0 while there is no log yet, so the first case can be counted like the later
    // ones.
    const size_t logged_before = LogCount(c.logged);

    EXPECT_EQ(c.exit_code, RunReporterFor(dump, para)) << label;
    EXPECT_EQ(logged_before + 1, LogCount(c.logged)) << label;
    const std::vector<ServiceRequest> delivered = Deliveries();
    // The url= cases end here: the service accepted nothing new, and the dump waits under its name
    // with .pending added.
    if (c.field.empty()) {
      EXPECT_EQ(before, delivered.size()) << label;
      EXPECT_TRUE(FileExists(dump + L".pending")) << label;
      continue;
    }
    // Fatal, because back() below needs at least one delivery.
    ASSERT_EQ(before + 1, delivered.size()) << label;
    EXPECT_EQ(c.value, delivered.back().Field(c.field)) << label;
    // Field gives "" for a part that never came. In the upload_file_minidump=x case, an "x" here
    // would mean the setting went out as a text part under the dump's name.
    EXPECT_EQ("", delivered.back().Field("upload_file_minidump")) << label;
    // A delivered dump is removed, which also shows that keep-uploaded=yes was not taken for 1.
    EXPECT_FALSE(FileExists(dump)) << label;
  }
}

TEST_F(UploadTest, ASettingsFileNamedInParaGivesTheSettingsAndTheCommandLineWins) {
  // More than PARA's 255 units would hold, in a file (UTF-8, with comments).
  const std::wstring ini = scratch_.Child(L"crash_reporter.ini");
  // Here lang=en competes with lang=de in PARA, and pid=999 with the pid from the module; the
  // checks below expect de and kHostPidText. C3 BC is the UTF-8 form of one letter, and the escape
  // ends at the r because that is no hex digit.
  const std::string text = "# crash_reporter settings\r\nurl=" + Narrow(Url()) +
                           "\r\nproduct=ini-app\r\nkeep-uploaded=1\r\n" +
                           Narrow(kFastRetries) + "\r\n; annotations\r\nlang=en\r\n"
                           "build=2026.12.30-nightly-with-a-long-name\r\n"
                           "user=J\xC3\xBCrgen\r\npid=999\r\n";
  ASSERT_TRUE(WriteWholeFile(ini, text));
  // The quotes keep the settings word in one piece if the scratch path holds a space.
  const CrashHostRun run = CrashWithReporter(L"\"settings=" + ini + L"\" lang=de");
  ASSERT_TRUE(run.process.finished);
  const std::vector<ServiceRequest> delivered = Deliveries();
  ASSERT_EQ(1u, delivered.size());
  EXPECT_EQ("ini-app", delivered[0].Field("product"));
  EXPECT_EQ(Narrow(kHostPidText), delivered[0].Field("pid"));
  EXPECT_EQ("de", delivered[0].Field("lang"));
  EXPECT_EQ("2026.12.30-nightly-with-a-long-name", delivered[0].Field("build"));
  EXPECT_EQ("J\xC3\xBCrgen", delivered[0].Field("user"));
  EXPECT_EQ(1u, Dumps().size()) << "keep-uploaded=1 came from the file";
  EXPECT_EQ(1u, LogCount("settings file: ignored \"pid=999\": only the command line gives it"));

  // A file that is not there is logged; the dump stays, waiting for an address.
  const std::wstring dump = dump_dir_ + L"\\" + DumpName(0);
  ASSERT_TRUE(WriteWholeFile(dump, "dump"));
  const std::wstring missing = scratch_.Child(L"missing.ini");
  // No url= is passed, so the unreadable file leaves this run without an address. The 2 in the log
  // line below is ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(static_cast<DWORD>(reporter::kExitNoUrl),
            RunReporterFor(dump, {L"settings=" + missing}));
  EXPECT_EQ(1u, LogCount("setting settings file " + Narrow(missing) + ": cannot read it, error 2"));
  EXPECT_TRUE(FileExists(dump + L".pending"));
}

struct ProgramCase {
  std::vector<std::wstring> arguments;
  DWORD exit_code;
};

TEST_F(UploadTest, WithoutADumpTheExitCodeSaysWhatWasWrong) {
  const std::wstring missing = dump_dir_ + L"\\no such dump.dmp";
  // The two --flush runs on the dump folder differ only in url=. Without it the run fails although
  // the test put no dump there; with it, a folder with nothing to send counts as delivered.
  const ProgramCase cases[] = {
      {{}, reporter::kExitUsage},
      {{L"--bogus"}, reporter::kExitUsage},
      {{L"--flush"}, reporter::kExitUsage},
      {{L"--help"}, reporter::kExitDelivered},
      {{L"pid=1", L"version=2"}, reporter::kExitNoDump},
      {{L"dmpfile=" + missing, L"url=" + Url()}, reporter::kExitNoDump},
      {{L"--flush", dump_dir_}, reporter::kExitNoUrl},
      {{L"--flush", dump_dir_, L"url=" + Url()}, reporter::kExitDelivered},
  };
  for (const ProgramCase& c : cases) {
    std::string label;
    for (const std::wstring& argument : c.arguments) label += Narrow(argument) + " ";
    EXPECT_EQ(c.exit_code, RunReporter(c.arguments)) << label;
  }
  EXPECT_EQ(1u, LogCount("no dump at " + Narrow(missing)));
  // Requests rather than Deliveries, so that even a request the service refused would fail the
  // test.
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace test
}  // namespace crash
