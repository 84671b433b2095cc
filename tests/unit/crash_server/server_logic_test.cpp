// The crash server's own decisions: which messages it accepts, how it names
// a dump, what it puts in it and how it reads its command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "module/arguments.h"
#include "server_logic.h"
#include "utc_time.h"

namespace crash {
namespace {

using namespace server;

// Fills one entry the way a client's message carries it, each text bounded by its own array size.
// A second call on the same entry replaces both texts, which the test of too long paths uses to
// change only the directory.
void Set(ClientInfoEntry& entry, const wchar_t* name, const wchar_t* value) {
  CopyText(entry.name, kNameUnits, name);
  CopyText(entry.value, kValueUnits, value);
}

using test::Utc;

// The file name is process id, version and UTC time joined by underscores. Month, day, hour,
// minute and second take two digits and milliseconds three, so 5 March 2024 07:08:09.045 becomes
// 20240305070809045 and names sort by time.
TEST(ServerDumpPath, NamesTheDumpLikeAnInProcessOneAtTheTimeOfTheDump) {
  ClientInfoEntry entries[kClientInfoCount] = {};
  ASSERT_TRUE(FillClientInfo(4711, L"3.2.1", L"C:\\r.exe", L"", L"D:\\CrashDumps\\App", entries));
  wchar_t path[kPathUnits];
  ASSERT_TRUE(ComposeServerDumpPath(entries, kClientInfoCount, Utc(2024, 3, 5, 7, 8, 9, 45), path));
  EXPECT_STREQ(path, L"D:\\CrashDumps\\App\\4711_3.2.1_20240305070809045.dmp");
}

// Entry names are matched by exact case: "pid" does not count as "PID". Neither an id nor a
// version is found here, so both parts are empty and only their two underscores stand before the
// time.
TEST(ServerDumpPath, TheLastEntryOfANameWinsAndMissingOnesStayEmpty) {
  ClientInfoEntry entries[3] = {};
  Set(entries[0], L"DMPDIR", L"C:\\first");
  Set(entries[1], L"DMPDIR", L"C:\\second");
  Set(entries[2], L"pid", L"1");
  wchar_t path[kPathUnits];
  ASSERT_TRUE(ComposeServerDumpPath(entries, 3, Utc(2024, 12, 31, 23, 59, 59, 999), path));
  EXPECT_STREQ(path, L"C:\\second\\__20241231235959999.dmp");
}

// An accepted path has a drive letter, a colon and a backslash. "C:reporter.exe" depends on the
// current directory of that drive and "\reporter.exe" on the current drive, so both are refused
// like plain relative paths, and so is a network share. Null and empty both mean that no reporter
// is asked for, which is allowed.
TEST(ServerReporter, OnlyNoneOrAnAbsoluteDrivePathIsStartedByTheServer) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"C:\\Program Files\\App\\reporter.exe", true},
      {L"", true},
      {nullptr, true},
      {L"reporter.exe", false},
      {L"bin\\reporter.exe", false},
      {L"..\\reporter.exe", false},
      {L"C:reporter.exe", false},
      {L"\\reporter.exe", false},
      {L"\\\\server\\share\\reporter.exe", false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(IsServableReporter(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST(ServerDumpPath, NoDirectoryOrAPathTooLongGivesNone) {
  ClientInfoEntry entries[3] = {};
  Set(entries[0], L"PID", L"1");
  wchar_t path[kPathUnits];
  const SYSTEMTIME t = Utc(2024, 1, 1, 0, 0, 0, 0);
  // An absent DMPDIR and, below, an empty one both fail: the server picks no directory of its own.
  EXPECT_FALSE(ComposeServerDumpPath(entries, 1, t, path));
  Set(entries[1], L"DMPDIR", L"");
  EXPECT_FALSE(ComposeServerDumpPath(entries, 2, t, path));
  // The directory has 3 + 250 = 253 characters. The separator, "1_1.0.0_", 17 digits of time and
  // ".dmp" add 30, so the whole path would need 283 and a terminator.
  const std::wstring long_dir = L"C:\\" + std::wstring(250, L'd');
  Set(entries[1], L"DMPDIR", long_dir.c_str());
  Set(entries[2], L"VID", L"1.0.0");
  EXPECT_FALSE(ComposeServerDumpPath(entries, 3, t, path));
  // A failure leaves an empty string, never a shortened path that could name another file. The
  // array started out uninitialised, so a failing call must have written the terminator.
  EXPECT_STREQ(path, L"");
  EXPECT_FALSE(ComposeServerDumpPath(nullptr, 0, t, path));
}

// The server writes from outside the crashed process, so its handler record names no writer
// thread: the id stays 0 and the one flag set, 2, vouches for the requester alone.
TEST(ServerDumpStreams, OnlyTheRequesterIsValidAndAnAssertionNeedsAType) {
  const HandlerInfoStream info = MakeServerHandlerInfo(0x1c4);
  EXPECT_EQ(info.valid_flags, 2u);
  EXPECT_EQ(info.writer_thread_id, 0u);
  EXPECT_EQ(info.requester_thread_id, 0x1c4u);

  AssertionInfo record = {};
  // The type alone decides here: the other fields stay zero throughout, and a record of type 0
  // means there was no assertion.
  EXPECT_FALSE(CarriesAssertion(record));
  record.type = kAssertionInvalidParameter;
  EXPECT_TRUE(CarriesAssertion(record));
  record.type = kAssertionPureCall;
  EXPECT_TRUE(CarriesAssertion(record));
}

// Both limits are plain decimal numbers from 1 up, with 1048576 the largest number of megabytes.
// Signs, trailing letters, empty text and a number too long for 64 bits are refused rather than
// cut down to something usable. A limit that is not given keeps its default.
TEST(ServerArguments, RetentionLimitsAreWholeNumbersOfAtLeastOne) {
  struct Case {
    std::vector<const wchar_t*> argv;
    bool parsed;
    uint32_t max_dumps;
    uint64_t max_megabytes;
  };
  const Case cases[] = {
      {{L"crash_server", L"--max-dumps", L"3"}, true, 3, kDefaultMaxDumpMegabytes},
      {{L"crash_server", L"--max-mb", L"1", L"--max-dumps", L"1000"}, true, 1000, 1},
      {{L"crash_server", L"--max-mb", L"1048576"}, true, kDefaultMaxDumps, 1048576},
      {{L"crash_server", L"--max-dumps"}, false, 0, 0},
      {{L"crash_server", L"--max-dumps", L"0"}, false, 0, 0},
      {{L"crash_server", L"--max-dumps", L"-1"}, false, 0, 0},
      {{L"crash_server", L"--max-dumps", L"10x"}, false, 0, 0},
      {{L"crash_server", L"--max-dumps", L"99999999999999999999"}, false, 0, 0},
      {{L"crash_server", L"--max-mb", L"1048577"}, false, 0, 0},
      {{L"crash_server", L"--max-mb", L""}, false, 0, 0},
  };
  for (const Case& c : cases) {
    ServerOptions options;
    // The argument vectors have no null pointer at their end, unlike the argv of a real process.
    // The parser must therefore go by the count, above all when an option such as --max-dumps
    // comes last without its value.
    const bool parsed =
        ParseServerArguments(static_cast<int>(c.argv.size()), c.argv.data(), options);
    const std::string line = testing::PrintToString(c.argv.size()) + " arguments, " +
                             testing::PrintToString(c.max_dumps);
    ASSERT_EQ(parsed, c.parsed) << line;
    if (!parsed) continue;
    EXPECT_EQ(options.retention.max_dumps, c.max_dumps) << line;
    // max_megabytes is 64 bits wide, so the product is computed in 64 bits. The largest row,
    // 1048576 megabytes, would not fit in 32.
    EXPECT_EQ(options.retention.max_bytes, c.max_megabytes * kBytesPerMegabyte) << line;
  }
}

// Asking for help is a successful parse with a flag set, not a refusal. An event name must be
// present and not empty, and a word without its dashes is refused like an unknown option.
TEST(ServerArguments, ReadsEveryOptionAndRefusesTheRest) {
  struct Case {
    std::vector<const wchar_t*> argv;
    bool parsed;
    bool help;
    bool once;
    const wchar_t* ready_event;
  };
  const Case cases[] = {
      {{L"crash_server"}, true, false, false, nullptr},
      {{L"crash_server", L"--once"}, true, false, true, nullptr},
      {{L"crash_server", L"--help"}, true, true, false, nullptr},
      {{L"crash_server", L"/?"}, true, true, false, nullptr},
      {{L"crash_server", L"--ready-event", L"Local\\r", L"--once"}, true, false, true, L"Local\\r"},
      {{L"crash_server", L"--ready-event"}, false, false, false, nullptr},
      {{L"crash_server", L"--ready-event", L""}, false, false, false, nullptr},
      {{L"crash_server", L"--twice"}, false, false, false, nullptr},
      {{L"crash_server", L"once"}, false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    ServerOptions options;
    const bool parsed =
        ParseServerArguments(static_cast<int>(c.argv.size()), c.argv.data(), options);
    // No row here names a limit, so each successful parse must leave both retention defaults in
    // place.
    if (parsed) {
      EXPECT_EQ(options.retention.max_dumps, kDefaultMaxDumps);
      EXPECT_EQ(options.retention.max_bytes, kDefaultMaxDumpMegabytes * kBytesPerMegabyte);
    }
    const std::string line = testing::PrintToString(c.argv.size()) + " arguments";
    ASSERT_EQ(parsed, c.parsed) << line;
    if (!parsed) continue;
    EXPECT_EQ(options.help, c.help) << line;
    EXPECT_EQ(options.once, c.once) << line;
    if (c.ready_event == nullptr) {
      EXPECT_EQ(options.ready_event, nullptr) << line;
    } else {
      EXPECT_STREQ(options.ready_event, c.ready_event) << line;
    }
  }
}

// The limit itself already counts as run out, one millisecond less does not. A host that has ended
// is reported as ended even when its time is up as well.
TEST(HostWait, AHostWaitsUntilItEndedOrItsWaitRanOut) {
  struct Case {
    bool ended;
    DWORD waited_ms;
    HostWait expected;
  } cases[] = {
      {false, 0, HostWait::kWaits},
      {false, kServerDumpTimeoutMs - 1, HostWait::kWaits},
      {false, kServerDumpTimeoutMs, HostWait::kWaitRanOut},
      {true, 0, HostWait::kEnded},
      {true, kServerDumpTimeoutMs, HostWait::kEnded},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, JudgeHostWait(c.ended, c.waited_ms)) << c.waited_ms;
  }
}

// The rows follow one sum: ahead / writers + 1 rounds, each of dump_ms, plus the time already
// waited must not exceed the budget. With 10 ahead and 2 writers that is 6 rounds, with 21 ahead
// 11. A dump time of 0 means unknown and lets a host in as long as some wait is left. A negative
// number ahead counts as none, and without writers nobody is served.
TEST(WriterQueue, AHostIsServedOnlyWhenItsDumpCanEndWithinItsWait) {
  // The reserve is taken off first, so that the answer can still reach the host before its own
  // timeout.
  const DWORD budget = kServerDumpTimeoutMs - kDumpAnswerReserveMs;
  struct Case {
    LONG ahead;
    int writers;
    DWORD dump_ms;
    DWORD waited_ms;
    bool served;
  } cases[] = {
      {0, 1, 0, 0, true},             // nothing known yet
      {1000, 1, 0, 0, true},
      {0, 1, budget, 0, true},
      {0, 1, budget + 1, 0, false},
      {9, 1, budget / 10, 0, true},    // ten rounds fit
      {10, 1, budget / 10, 0, false},  // eleven do not
      {10, 2, budget / 10, 0, true},   // six rounds of two
      {21, 2, budget / 10, 0, false},
      {0, 1, 500, budget - 500, true},
      {0, 1, 500, budget - 499, false},
      {0, 1, 0, budget, false},        // the wait is used up
      {-1, 1, 500, 0, true},
      {0, 0, 500, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.served, CanServeInTime(c.ahead, c.writers, c.dump_ms, c.waited_ms))
        << c.ahead << " ahead, " << c.writers << " writers, " << c.dump_ms << " ms, waited "
        << c.waited_ms;
  }
  EXPECT_EQ(budget, TurnWaitBound(0, 0));
  EXPECT_EQ(budget - 700, TurnWaitBound(500, 200));
  EXPECT_EQ(0u, TurnWaitBound(500, budget - 500));
  // The bound is the budget less both arguments, and 0 once they use it up. Unsigned arithmetic
  // would wrap here and give a small positive wait instead.
  EXPECT_EQ(0u, TurnWaitBound(0xFFFFFFFF, 0xFFFFFFFF));
}

// Unlike the queue's budget, this counts the host's full timeout without the reserve. It stops at
// 0, since a wrapped subtraction would give a late writer more than the whole timeout.
TEST(WriterProcesses, AWriterMayTakeWhatIsLeftOfItsHostsWait) {
  EXPECT_EQ(kServerDumpTimeoutMs, HostWaitLeft(0));
  EXPECT_EQ(kServerDumpTimeoutMs - 4000, HostWaitLeft(4000));
  EXPECT_EQ(1u, HostWaitLeft(kServerDumpTimeoutMs - 1));
  EXPECT_EQ(0u, HostWaitLeft(kServerDumpTimeoutMs));
  EXPECT_EQ(0u, HostWaitLeft(0xFFFFFFFF));
}

// The values come in the order section, job event, done event, server. 4294967295 is the largest
// accepted and 4294967296 the first refused. A missing or extra value, a sign, a hexadecimal
// prefix or empty text refuses the whole line.
TEST(WriterProcesses, TheWriterModeTakesExactlyFourNonzeroDecimalHandleValues) {
  struct Case {
    std::vector<const wchar_t*> args;
    bool parsed;
  } cases[] = {
      {{L"s", L"--writer", L"4", L"8", L"12", L"16"}, true},
      {{L"s", L"--writer", L"4294967295", L"8", L"12", L"16"}, true},
      {{L"s", L"--writer", L"4294967296", L"8", L"12", L"16"}, false},
      {{L"s", L"--writer", L"0", L"8", L"12", L"16"}, false},
      {{L"s", L"--writer", L"4", L"8", L"12"}, false},
      {{L"s", L"--writer", L"4", L"8", L"12", L"16", L"20"}, false},
      {{L"s", L"--writer", L"4", L"-8", L"12", L"16"}, false},
      {{L"s", L"--writer", L"4", L"0x8", L"12", L"16"}, false},
      {{L"s", L"--writer", L"4", L"", L"12", L"16"}, false},
      {{L"s", L"--once", L"4", L"8", L"12", L"16"}, false},
  };
  for (const Case& c : cases) {
    WriterArguments out;
    EXPECT_EQ(c.parsed, ParseWriterArguments(static_cast<int>(c.args.size()), c.args.data(), out))
        << "case " << (&c - cases);
    if (!c.parsed) {
      // In the row with "-8" the first value is good, yet section must still be null: a refused
      // line leaves no section handle behind for a caller to use.
      EXPECT_EQ(nullptr, out.section);
      continue;
    }
    // The section is not compared, as it differs between the two accepted rows, while these three
    // values are the same in both.
    EXPECT_EQ(8u, reinterpret_cast<uintptr_t>(out.job_event));
    EXPECT_EQ(12u, reinterpret_cast<uintptr_t>(out.done_event));
    EXPECT_EQ(16u, reinterpret_cast<uintptr_t>(out.server));
  }
  // The server's own arguments are no writer's.
  ServerOptions options;
  const wchar_t* writer_args[] = {L"s", L"--writer", L"4", L"8", L"12", L"16"};
  EXPECT_FALSE(ParseServerArguments(6, writer_args, options));
}

// Until three times are known the answer is 0, which CanServeInTime takes as nothing known and so
// turns nobody away for it.
TEST(WriterQueue, ATurnIsJudgedByTheFastestOfTheLastEightDumpsOnceThreeAreKnown) {
  RecentDumpTimes times;
  EXPECT_EQ(0u, times.Fastest()) << "nothing known yet";
  times.Add(841);
  times.Add(934);
  EXPECT_EQ(0u, times.Fastest()) << "two cold dumps are not enough to judge by";
  times.Add(450);
  EXPECT_EQ(450u, times.Fastest());
  times.Add(600);
  EXPECT_EQ(450u, times.Fastest());
  // Eight slower ones push the fast one out.
  for (int i = 0; i < 7; ++i) times.Add(700);
  // Eleven times have been added by now. The last eight are 600 and seven of 700, so 450, the
  // ninth from the end, no longer counts. One more 700 pushes out the 600 as well.
  EXPECT_EQ(600u, times.Fastest());
  times.Add(700);
  EXPECT_EQ(700u, times.Fastest());
}

}  // namespace
}  // namespace crash
