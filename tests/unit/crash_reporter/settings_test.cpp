#include <gtest/gtest.h>

#include "reporter_settings.h"

namespace crash {
namespace reporter {
namespace {

Settings Parse(std::vector<std::wstring> words) { return ParseSettings(words, L"myapp"); }

TEST(ReporterSettings, TheModulesWordsAndEverySettingAreRead) {
  const Settings s = Parse({L"pid=4711", L"version=2.5.0", L"dmpfile=C:\\d\\x.dmp",
                            L"url=https://crash.example/api?key=1", L"product=Editor",
                            L"max-dumps=3", L"max-mb=7", L"keep-uploaded=1", L"timeout-ms=2500",
                            L"retry-delays-ms=1,2,3", L"lang=en", L"title=a b", L"lang=de"});
  EXPECT_EQ(Mode::kReport, s.mode);
  EXPECT_TRUE(s.has_pid && s.has_version && s.has_dump);
  EXPECT_EQ(L"4711", s.pid);
  EXPECT_EQ(L"2.5.0", s.version);
  EXPECT_EQ(L"C:\\d\\x.dmp", s.dump_path);
  EXPECT_EQ(L"https://crash.example/api?key=1", s.url);
  EXPECT_EQ(L"Editor", s.product);
  EXPECT_EQ(3u, s.limits.max_dumps);
  EXPECT_EQ(7u * 1024 * 1024, s.limits.max_bytes);
  EXPECT_TRUE(s.keep_uploaded);
  EXPECT_EQ(2500u, s.timeouts.connect_ms);
  EXPECT_EQ(2500u, s.timeouts.receive_ms);
  EXPECT_EQ((std::vector<DWORD>{1, 2, 3}), s.retry_delays_ms);
  // Annotations keep their order, repeated names included.
  const std::vector<Annotation> annotations = {{L"lang", L"en"}, {L"title", L"a b"}, {L"lang", L"de"}};
  EXPECT_EQ(annotations, s.annotations);
  EXPECT_TRUE(s.problems.empty());
  EXPECT_TRUE(s.usage_error.empty());
}

struct ProblemCase {
  const wchar_t* word;
  const wchar_t* problem;
};

TEST(ReporterSettings, DefaultsAreTheDocumentedOnes) {
  const Settings s = Parse({L"dmpfile=x.dmp"});
  EXPECT_EQ(L"myapp", s.product);
  EXPECT_EQ(10u, s.limits.max_dumps);
  EXPECT_EQ(100ull * 1024 * 1024, s.limits.max_bytes);
  EXPECT_FALSE(s.keep_uploaded);
  EXPECT_EQ((std::vector<DWORD>{5000, 20000}), s.retry_delays_ms);
  EXPECT_EQ(30000u, s.timeouts.receive_ms);
  EXPECT_TRUE(s.url.empty());
  EXPECT_FALSE(s.has_pid);
  EXPECT_EQ(30u, s.limits.max_age_days);
  EXPECT_TRUE(s.gzip);
  EXPECT_EQ(10u, s.max_uploads_per_day);
  EXPECT_TRUE(s.settings_file.empty());
}

TEST(ReporterSettings, DeliverySettingsAreRead) {
  const Settings s = Parse({L"dmpfile=x.dmp", L"max-age-days=0", L"gzip=0",
                            L"max-uploads-per-day=3", L"settings=C:\\App\\r.ini",
                            L"consent=Ask", L"consent-timeout-ms=1500"});
  EXPECT_EQ(ConsentMode::kAsk, s.consent);
  EXPECT_EQ(1500u, s.consent_timeout_ms);
  EXPECT_EQ(ConsentMode::kNever, Parse({L"dmpfile=x", L"consent=never"}).consent);
  EXPECT_EQ(ConsentMode::kAlways, Parse({L"dmpfile=x"}).consent);
  EXPECT_EQ(600000u, Parse({L"dmpfile=x"}).consent_timeout_ms);
  EXPECT_EQ(0u, s.limits.max_age_days);
  EXPECT_FALSE(s.gzip);
  EXPECT_EQ(3u, s.max_uploads_per_day);
  EXPECT_EQ(L"C:\\App\\r.ini", s.settings_file);
  EXPECT_TRUE(s.problems.empty());
  EXPECT_TRUE(s.annotations.empty());
}

TEST(ReporterSettings, ASettingsFileIsOneSettingALineWithComments) {
  const std::wstring text =
      L"# the upload\r\n  url=https://crash.example/api?key=K  \r\n\r\n; retention\n"
      L"max-dumps=4\ttitle=a b\nlast=no newline";
  const std::vector<std::wstring> expected = {L"url=https://crash.example/api?key=K",
                                              L"max-dumps=4\ttitle=a b", L"last=no newline"};
  EXPECT_EQ(expected, SettingsFileWords(text));
  EXPECT_TRUE(SettingsFileWords(L"").empty());
  EXPECT_TRUE(SettingsFileWords(L"\n  \n#x\n").empty());
}

TEST(ReporterSettings, TheCommandLineWinsOverTheSettingsFile) {
  const Settings s = ParseSettings(
      {L"url=http://file/", L"max-dumps=4", L"product=FromFile", L"lang=en", L"user=u1",
       L"gzip=0"},
      {L"dmpfile=x.dmp", L"settings=C:\\r.ini", L"max-dumps=6", L"lang=de"}, L"myapp");
  EXPECT_EQ(L"http://file/", s.url);
  EXPECT_EQ(6u, s.limits.max_dumps);
  EXPECT_EQ(L"FromFile", s.product);
  EXPECT_FALSE(s.gzip);
  const std::vector<Annotation> annotations = {{L"user", L"u1"}, {L"lang", L"de"}};
  EXPECT_EQ(annotations, s.annotations);
  EXPECT_TRUE(s.problems.empty());
  EXPECT_EQ(L"C:\\r.ini", SettingsFileOf({L"pid=1", L"Settings=C:\\r.ini", L"settings=D:\\x"}));
  EXPECT_EQ(L"", SettingsFileOf({L"pid=1", L"dmpfile=x"}));
}

TEST(ReporterSettings, ASettingsFileCannotGiveTheModulesWordsOptionsOrAnotherFile) {
  const ProblemCase cases[] = {
      {L"pid=9", L"settings file: ignored \"pid=9\": only the command line gives it"},
      {L"dmpfile=C:\\other.dmp",
       L"settings file: ignored \"dmpfile=C:\\other.dmp\": only the command line gives it"},
      {L"settings=C:\\more.ini",
       L"settings file: ignored \"settings=C:\\more.ini\": only the command line gives it"},
      {L"--verbose", L"settings file: ignored \"--verbose\": not a key=value setting"},
      {L"max-dumps=many", L"settings file: ignored \"max-dumps=many\": not a count"},
      {L"max-age-days=x", L"settings file: ignored \"max-age-days=x\": not a number of days"},
      {L"gzip=yes", L"settings file: ignored \"gzip=yes\": not 0 or 1"},
      {L"consent=maybe", L"settings file: ignored \"consent=maybe\": not always, never or ask"},
      {L"consent-timeout-ms=999",
       L"settings file: ignored \"consent-timeout-ms=999\": not a time in ms from 1000 to 600000"},
      {L"max-uploads-per-day=-1",
       L"settings file: ignored \"max-uploads-per-day=-1\": not a count"},
  };
  for (const ProblemCase& c : cases) {
    const Settings s = ParseSettings({c.word}, {L"pid=7", L"dmpfile=x.dmp"}, L"myapp");
    ASSERT_EQ(1u, s.problems.size()) << c.problem;
    EXPECT_EQ(std::wstring(c.problem), s.problems[0]);
    EXPECT_EQ(L"7", s.pid);
    EXPECT_EQ(L"x.dmp", s.dump_path);
    EXPECT_FALSE(s.verbose);
    EXPECT_TRUE(s.annotations.empty());
  }
}

TEST(ReporterSettings, AWordThatCannotBeUsedIsNotedAndChangesNothing) {
  const ProblemCase cases[] = {
      {L"max-dumps=ten", L"ignored \"max-dumps=ten\": not a count"},
      {L"max-dumps=", L"ignored \"max-dumps=\": not a count"},
      {L"max-dumps=1000001", L"ignored \"max-dumps=1000001\": not a count"},
      {L"max-mb=+5", L"ignored \"max-mb=+5\": not a size in MB"},
      {L"max-mb=99999999999999999999", L"ignored \"max-mb=99999999999999999999\": not a size in MB"},
      {L"keep-uploaded=true", L"ignored \"keep-uploaded=true\": not 0 or 1"},
      {L"timeout-ms=99", L"ignored \"timeout-ms=99\": not a time in ms from 100 to 600000"},
      {L"timeout-ms=600001", L"ignored \"timeout-ms=600001\": not a time in ms from 100 to 600000"},
      {L"retry-delays-ms=1,", L"ignored \"retry-delays-ms=1,\": not a list of at most 5 delays in ms"},
      {L"retry-delays-ms=1,2,3,4,5,6", L"ignored \"retry-delays-ms=1,2,3,4,5,6\": not a list of at most 5 delays in ms"},
      {L"url=ftp://host/", L"ignored \"url=ftp://host/\": not an http:// or https:// address"},
      {L"url=http:///path", L"ignored \"url=http:///path\": not an http:// or https:// address"},
      {L"url=http://a b", L"ignored \"url=http://a b\": not an http:// or https:// address"},
      {L"product=", L"ignored \"product=\": empty"},
      {L"upload_file_minidump=x", L"ignored \"upload_file_minidump=x\": the dump's own field, not an annotation"},
      {L"plain", L"ignored \"plain\": not a key=value setting"},
      {L"=x", L"ignored \"=x\": not a key=value setting"},
      {L"pid=1", L"ignored \"pid=1\": given twice; the first one counts"},
      {L"dmpfile=other.dmp", L"ignored \"dmpfile=other.dmp\": given twice; the first one counts"},
      // Keys match whatever their case, the module's own included: a PARA
      // word cannot pass for one of them as an annotation.
      {L"PID=1", L"ignored \"PID=1\": given twice; the first one counts"},
      {L"DmpFile=other.dmp", L"ignored \"DmpFile=other.dmp\": given twice; the first one counts"},
      {L"Upload_File_Minidump=x", L"ignored \"Upload_File_Minidump=x\": the dump's own field, not an annotation"},
      {L"--colour", L"ignored unknown option --colour"},
  };
  const Settings defaults = Parse({L"pid=7", L"dmpfile=x.dmp"});
  for (const ProblemCase& c : cases) {
    const Settings s = Parse({L"pid=7", L"dmpfile=x.dmp", c.word});
    ASSERT_EQ(1u, s.problems.size()) << c.problem;
    EXPECT_EQ(std::wstring(c.problem), s.problems[0]);
    EXPECT_EQ(L"7", s.pid);
    EXPECT_EQ(L"x.dmp", s.dump_path);
    EXPECT_EQ(defaults.limits.max_dumps, s.limits.max_dumps);
    EXPECT_EQ(defaults.limits.max_bytes, s.limits.max_bytes);
    EXPECT_EQ(defaults.retry_delays_ms, s.retry_delays_ms);
    EXPECT_EQ(L"myapp", s.product);
    EXPECT_TRUE(s.url.empty());
    EXPECT_TRUE(s.annotations.empty());
    EXPECT_TRUE(s.usage_error.empty());
  }
}

TEST(ReporterSettings, KeysOfSettingsIgnoreCaseAndAnEmptyDelayListMeansOneTry) {
  const Settings s = Parse({L"dmpfile=x.dmp", L"URL=HTTP://h/", L"Max-Dumps=2", L"retry-delays-ms="});
  EXPECT_EQ(L"HTTP://h/", s.url);
  EXPECT_EQ(2u, s.limits.max_dumps);
  EXPECT_TRUE(s.retry_delays_ms.empty());
}

struct UsageCase {
  std::vector<std::wstring> words;
  Mode mode;
  bool usage_error;
};

TEST(ReporterSettings, OptionsChooseTheModeAndAWrongOneIsFatalOnlyWithoutADump) {
  const UsageCase cases[] = {
      {{}, Mode::kReport, true},
      {{L"--help"}, Mode::kHelp, false},
      {{L"-h", L"--flush", L"d"}, Mode::kHelp, false},
      {{L"--flush", L"C:\\dumps", L"url=http://h/"}, Mode::kFlush, false},
      {{L"--flush"}, Mode::kReport, true},
      {{L"--verbose", L"--stats", L"dmpfile=x"}, Mode::kReport, false},
      {{L"--bogus"}, Mode::kReport, true},
      {{L"--bogus", L"--flush", L"d"}, Mode::kFlush, true},
      {{L"dmpfile=x", L"--bogus"}, Mode::kReport, false},
  };
  for (const UsageCase& c : cases) {
    const Settings s = Parse(c.words);
    EXPECT_EQ(c.mode, s.mode) << c.words.size();
    EXPECT_EQ(c.usage_error, !s.usage_error.empty()) << c.words.size();
  }
  const Settings flush = Parse({L"--flush", L"C:\\dumps"});
  EXPECT_EQ(L"C:\\dumps", flush.flush_dir);
}

TEST(ReporterSettings, TheLogShowsAnAddressWithoutItsQueryOrCredentials) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"http://127.0.0.1:8080/api/1/minidump?key=abc", L"http://127.0.0.1:8080/api/1/minidump"},
      {L"https://user:secret@host/path#x", L"https://host/path"},
      {L"http://host", L"http://host"},
      {L"http://a@b@host/p@q", L"http://host/p@q"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::wstring(c.second), UrlForLog(c.first));
}

TEST(ReporterSettings, OnlyAnHttpsAddressIsEncrypted) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"http://crashes.example.com/up", true}, {L"HTTP://crashes.example.com/up", true},
      {L"https://crashes.example.com/up", false}, {L"HTTPS://h/", false}, {L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.second, IsUnencryptedUrl(c.first)) << testing::PrintToString(std::wstring(c.first));
  }
}

}  // namespace
}  // namespace reporter
}  // namespace crash
