// The retention that the reporter (and the crash server) apply to a dump
// folder: which dumps go, and the folder after it; only the product's own
// old dumps ever go, and never through a link.
#include <gtest/gtest.h>

#include <algorithm>

#include "dump/dump_retention.h"
#include "test_files.h"

namespace crash {
namespace {

constexpr uint64_t kMb = kBytesPerMegabyte;

// A time at which every dump of the cases is old enough to go.
constexpr uint64_t kAnyAge = ~0ull;
// The age a dump must reach before it may go. With now at 20 + kYoung the newest removable time is
// 20, so dumps of times 10 and 20 can go and one of time 30 stays.
constexpr uint64_t kYoung = kMinRemovableAgeMinutes * kFileTimeTicksPerMinute;

struct SelectionCase {
  const char* what;
  std::vector<DumpFileInfo> dumps;
  RetentionLimits limits;
  // Names that must not be chosen. They still count towards both limits and are compared without
  // regard to case.
  std::vector<std::wstring> kept;
  uint64_t now;
  // Compared as a sequence, so the order of removal, oldest first, is part of what is expected.
  std::vector<std::wstring> removed;
};

TEST(DumpRetention, TheOldestGoFirstUntilBothLimitsHoldAndTheKeptOnesStay) {
  // Listed neither by time nor by name: the order of age is a, c, b. A selection that trusted the
  // order of the list would take b.dmp first.
  const std::vector<DumpFileInfo> three = {{L"b.dmp", 1 * kMb, 30}, {L"a.dmp", 1 * kMb, 10},
                                           {L"c.dmp", 1 * kMb, 20}};
  // Removal goes on while either limit is exceeded and stops when nothing removable is left, even
  // if a limit still does not hold. With one dump allowed and a and b kept, c goes and two remain.
  // With a kept dump of 200 MB over a limit of 100 MB, the old one byte goes although that cannot
  // help. The big old dump of 50 MB goes alone, because the two bytes left are within 10 MB.
  const SelectionCase cases[] = {
      {"within both limits", three, {3, 3 * kMb}, {}, kAnyAge, {}},
      {"one dump too many: the oldest by time, not by name", three, {2, 100 * kMb}, {}, kAnyAge,
       {L"a.dmp"}},
      {"none allowed but the protected", three, {0, 100 * kMb}, {L"b.dmp"}, kAnyAge,
       {L"a.dmp", L"c.dmp"}},
      {"the protected one is passed over", three, {2, 100 * kMb}, {L"A.DMP"}, kAnyAge, {L"c.dmp"}},
      {"one that could not go is passed over too", three, {1, 100 * kMb}, {L"a.dmp", L"b.dmp"},
       kAnyAge, {L"c.dmp"}},
      {"the young stay and still count", three, {0, 100 * kMb}, {}, 20 + kYoung,
       {L"a.dmp", L"c.dmp"}},
      {"all young: nothing goes", three, {0, 0}, {}, 5 + kYoung, {}},
      {"bytes: just at the limit stays", three, {10, 3 * kMb}, {}, kAnyAge, {}},
      {"bytes: one over removes the oldest", three, {10, 3 * kMb - 1}, {}, kAnyAge, {L"a.dmp"}},
      {"bytes: a big old one alone frees enough",
       {{L"big.dmp", 50 * kMb, 1}, {L"s1.dmp", 1, 2}, {L"s2.dmp", 1, 3}},
       {10, 10 * kMb}, {}, kAnyAge, {L"big.dmp"}},
      {"a protected dump over the byte limit on its own keeps nothing else",
       {{L"new.dmp", 200 * kMb, 9}, {L"old.dmp", 1, 1}}, {10, 100 * kMb}, {L"new.dmp"}, kAnyAge,
       {L"old.dmp"}},
      {"equal times go by name",
       {{L"y.dmp", 1, 5}, {L"x.dmp", 1, 5}, {L"z.dmp", 1, 5}}, {1, 100 * kMb}, {}, kAnyAge,
       {L"x.dmp", L"y.dmp"}},
      {"an empty folder", {}, {0, 0}, {}, kAnyAge, {}},
  };
  for (const SelectionCase& c : cases) {
    EXPECT_EQ(c.removed, SelectDumpsToRemove(c.dumps, c.limits, c.kept, c.now)) << c.what;
  }
}

TEST(DumpRetention, TwelveDumpsWithTenAllowedLoseTheTwoOldest) {
  std::vector<DumpFileInfo> dumps;
  // The newest, protected, listed first; the rest by descending age.
  dumps.push_back({L"new.dmp", 2 * kMb, 1000});
  // Eleven dumps of times 110 down to 100, which with the new one make twelve. They are listed
  // newest first, the reverse of the order in which they must go. By name old10 would come right
  // after old1, so sorting by name would also show.
  for (int i = 10; i >= 0; --i) dumps.push_back({L"old" + std::to_wstring(i) + L".dmp", 2 * kMb, 100u + i});
  const std::vector<std::wstring> expected = {L"old0.dmp", L"old1.dmp"};
  // The default limits are under test here: they must allow ten dumps and the 20 MB that remain,
  // and must not apply an age limit, which at kAnyAge would take the other old dumps too.
  EXPECT_EQ(expected, SelectDumpsToRemove(dumps, RetentionLimits(), {L"new.dmp"}, kAnyAge));
}

TEST(DumpRetention, DumpsOlderThanTheAgeLimitGoWhateverTheCountButNotTheProtectedOne) {
  constexpr uint64_t kDay = kFileTimeTicksPerDay;
  const uint64_t now = 100 * kDay;
  // The last one lies after now, as when the clock has been set back. Its age must not be computed
  // as an unsigned difference, which would wrap and make it look the oldest.
  const std::vector<DumpFileInfo> dumps = {{L"d40.dmp", 1, now - 40 * kDay},
                                           {L"d31.dmp", 1, now - 31 * kDay},
                                           {L"d30.dmp", 1, now - 30 * kDay},
                                           {L"d1.dmp", 1, now - 1 * kDay},
                                           {L"future.dmp", 1, now + kDay}};
  // The third limit is an age in days, and 0 turns it off. Only more than that age removes a dump,
  // so with 30 days d30 stays and d31 goes. In the case of age and count, d40 and d31 go by age,
  // three remain, and the limit of two then takes d30.
  const SelectionCase cases[] = {
      {"older than 30 days go, exactly 30 stays", dumps, {10, 100 * kMb, 30}, {}, now,
       {L"d40.dmp", L"d31.dmp"}},
      {"no age limit", dumps, {10, 100 * kMb, 0}, {}, now, {}},
      {"the protected one stays however old", dumps, {10, 100 * kMb, 30}, {L"d40.dmp"}, now,
       {L"d31.dmp"}},
      {"age first, then the count", dumps, {2, 100 * kMb, 30}, {}, now,
       {L"d40.dmp", L"d31.dmp", L"d30.dmp"}},
      {"one day allowed: only the clock's future and the day-old stay", dumps, {10, 100 * kMb, 1},
       {}, now, {L"d40.dmp", L"d31.dmp", L"d30.dmp"}},
  };
  for (const SelectionCase& c : cases) {
    EXPECT_EQ(c.removed, SelectDumpsToRemove(c.dumps, c.limits, c.kept, c.now)) << c.what;
  }
}

TEST(DumpRetention, AFileIsRemovableOnlyAFewMinutesAfterItsLastWrite) {
  const uint64_t now = 130000000000000000ull;
  EXPECT_EQ(now - kMinRemovableAgeMinutes * kFileTimeTicksPerMinute, NewestRemovableTime(now));
  // With a clock reading less than the minimum age the result stops at 0. An unsigned subtraction
  // that wrapped would give a time near the top of the range and make every dump removable.
  EXPECT_EQ(0u, NewestRemovableTime(1));
}

struct OwnNameCase {
  const wchar_t* name;
  const wchar_t* pid;  // null: any product's
  const wchar_t* extension;
  bool own;
};

TEST(DumpRetention, OnlyTheProductsOwnNamesAreItsFiles) {
  // The VID may hold underscores or be empty, so a name can only be checked from its two ends: the
  // PID and an underscore in front, and an underscore, exactly 17 digits and the extension at the
  // back. The two underscores must be different ones, which is why a PID followed directly by the
  // id is refused. An empty PID matches nothing, while null matches any product but still demands
  // the form. A PID of a:b is looked for as a_b, the way it is written into names.
  const OwnNameCase cases[] = {
      {L"4711_2.5.0_20240305070809045.dmp", L"4711", L".dmp", true},
      {L"4711_2.5.0_20240305070809045.DMP", L"4711", L".dmp", true},
      {L"4711__20240305070809045.dmp", L"4711", L".dmp", true},               // an empty VID
      {L"4711_a_b_c_20240305070809045.dmp", L"4711", L".dmp", true},          // '_' in the VID
      {L"4711_2.5_beta_20240305070809045.dmp", L"4711", L".dmp", true},
      {L"4711_2.5.0_20240305070809045.tmp", L"4711", L".tmp", true},
      {L"4711_2.5.0_20240305070809045.tmp", L"4711", L".dmp", false},
      {L"4712_2.5.0_20240305070809045.dmp", L"4711", L".dmp", false},         // another product
      {L"47111_2.5.0_20240305070809045.dmp", L"4711", L".dmp", false},
      {L"14711_2.5.0_20240305070809045.dmp", L"4711", L".dmp", false},
      {L"4711_20240305070809045.dmp", L"4711", L".dmp", false},               // no VID piece
      {L"4711_2.5.0_2024030507080904.dmp", L"4711", L".dmp", false},          // 16 digits
      {L"4711_2.5.0_2024030507080904x.dmp", L"4711", L".dmp", false},
      {L"4711_2.5.0_20240305070809045_1.dmp", L"4711", L".dmp", false},
      {L"4711_2.5.0_20240305070809045.dmp.pending", L"4711", L".dmp", false},
      {L"notes.dmp", L"4711", L".dmp", false},
      {L"4711_2.5.0_20240305070809045.dmp", L"", L".dmp", false},             // no product
      {L"a_b_20240305070809045.dmp", L"a:b", L".dmp", false},
      {L"a_b_b_20240305070809045.dmp", L"a:b", L".dmp", true},                // as the name writes it
      {L"4712_2.5.0_20240305070809045.dmp", nullptr, L".dmp", true},
      {L"notes.dmp", nullptr, L".dmp", false},
  };
  for (const OwnNameCase& c : cases) {
    EXPECT_EQ(c.own, IsOwnDumpName(c.name, c.pid, c.extension))
        << test::Narrow(c.name) << " for " << (c.pid ? test::Narrow(c.pid) : "any");

  }
}

// A sidecar's name is the dump's whole name, a dot and at least one more unit, compared without
// regard to case. The dump itself is not its own sidecar, and x.dmpx lacks the dot.
TEST(DumpRetention, SidecarsAreTheFilesNamedAfterTheDump) {
  EXPECT_TRUE(IsSidecarOf(L"x.dmp.pending", L"x.dmp"));
  EXPECT_TRUE(IsSidecarOf(L"X.DMP.report.txt", L"x.dmp"));
  EXPECT_FALSE(IsSidecarOf(L"x.dmp", L"x.dmp"));
  EXPECT_FALSE(IsSidecarOf(L"x.dmp.", L"x.dmp"));
  EXPECT_FALSE(IsSidecarOf(L"xx.dmp.pending", L"x.dmp"));
  EXPECT_FALSE(IsSidecarOf(L"x.dmpx", L"x.dmp"));
}

constexpr wchar_t kPid[] = L"4711";

// A name of the product kPid's, the index making it unique.
std::wstring Own(int index, const wchar_t* extension = L".dmp") {
  wchar_t digits[32];
  // Padded with zeros to the 17 digits of a dump id, without which the name would not count as the
  // product's: Own(1) is 4711_1.0_00000000000000001.dmp.
  swprintf(digits, 32, L"%017d", index);
  return std::wstring(kPid) + L"_1.0_" + digits + extension;
}

// A file of `size` bytes last written `minutes` after a day in 2012, or
// now with minutes < 0.
void WriteDump(const std::wstring& path, size_t size, int minutes) {
  // A failed ASSERT returns from this helper only; the calling test goes on with its next line.
  ASSERT_TRUE(test::WriteWholeFile(path, std::string(size, 'd')));
  // The file keeps the time of its creation just now, which makes it too young to be removed.
  if (minutes < 0) return;
  FILETIME time = {};
  ULARGE_INTEGER ticks;
  // File times count units of 100 nanoseconds, so a minute is 60 * 10,000,000 = 600,000,000 of
  // them.
  ticks.QuadPart = 130000000000000000ull + static_cast<ULONGLONG>(minutes) * 600000000ull;
  time.dwLowDateTime = ticks.LowPart;
  time.dwHighDateTime = ticks.HighPart;
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // Only the last write time is set; the two null pointers leave the creation and access times as
  // they are.
  SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
}

std::vector<std::wstring> Names(const std::vector<DumpFileInfo>& files) {
  std::vector<std::wstring> names;
  for (const DumpFileInfo& file : files) names.push_back(file.name);
  return names;
}

TEST(DumpRetention, EnforcingRemovesTheChosenDumpsWithTheirSidecarsOnly) {
  test::TempDir dir;
  WriteDump(dir.Child(Own(1)), 10, 1);
  WriteDump(dir.Child(Own(2)), 10, 2);
  WriteDump(dir.Child(Own(3)), 10, 3);
  // The first two belong to Own(1) and must go with it, the third belongs to a dump that stays.
  // The last has no dot after the dump's name, so it is no sidecar and stays although its dump
  // goes.
  for (const std::wstring& other : {Own(1) + L".pending", Own(1) + L".report.txt",
                                    Own(2) + L".rejected", std::wstring(L"notes.txt"),
                                    Own(1) + L"x"}) {
    ASSERT_TRUE(test::WriteWholeFile(dir.Child(other), "x"));
  }
  // A directory named like a dump must be neither listed nor counted. If it counted, there would
  // be four dumps and Own(2) would have to go as well.
  ASSERT_TRUE(CreateDirectoryW(dir.Child(Own(0)).c_str(), nullptr));

  const std::vector<DumpFileInfo> listed = ListDumpFiles(dir.path(), kPid);
  EXPECT_EQ((std::vector<std::wstring>{Own(1), Own(2), Own(3)}), Names(listed));

  const RetentionOutcome outcome = EnforceDumpRetention(dir.path(), kPid, {2, 100 * kMb}, Own(3));
  ASSERT_EQ(1u, outcome.removed.size());
  EXPECT_EQ(Own(1), outcome.removed[0].name);
  // The size reported is that of the dump file alone, without the two sidecars of one byte each
  // that went with it.
  EXPECT_EQ(10u, outcome.removed[0].size);
  EXPECT_TRUE(outcome.failed.empty());
  std::vector<std::wstring> expected = {Own(2), Own(2) + L".rejected", Own(3), L"notes.txt",
                                        Own(1) + L"x"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, test::ListFiles(dir.path()));
}

TEST(DumpRetention, SidecarsCountTowardsTheByteLimitWithTheirDump) {
  const uint64_t now = 1000 * kFileTimeTicksPerDay;
  // The fourth value is the bytes of the dump's sidecars. The folder then holds 1 + 3 + 1 = 5 MB:
  // a limit of 4 MB removes the first dump together with its 3 MB, and a limit of 5 MB is just
  // met.
  const std::vector<DumpFileInfo> dumps = {{Own(1), 1 * kMb, 1, 3 * kMb}, {Own(2), 1 * kMb, 2, 0}};
  EXPECT_EQ(std::vector<std::wstring>{Own(1)}, SelectDumpsToRemove(dumps, {10, 4 * kMb}, {}, now));
  EXPECT_TRUE(SelectDumpsToRemove(dumps, {10, 5 * kMb}, {}, now).empty());

  test::TempDir dir;
  WriteDump(dir.Child(Own(1)), 1000, 1);
  WriteDump(dir.Child(Own(2)), 1000, 2);
  // The dumps alone take 2000 bytes and fit into 1 MB; only with this attachment is the limit
  // exceeded. Once Own(1) and its attachment are gone, 1000 bytes remain.
  ASSERT_TRUE(test::WriteWholeFile(dir.Child(Own(1) + L".attachment1.app.log"),
                                   std::string(kMb, 'a')));
  const RetentionOutcome outcome = EnforceDumpRetention(dir.path(), kPid, {10, kMb}, Own(2));
  EXPECT_EQ(std::vector<std::wstring>{Own(1)}, Names(outcome.removed));
  EXPECT_EQ(std::vector<std::wstring>{Own(2)}, test::ListFiles(dir.path()));
}

TEST(DumpRetention, WhatIsNotTheProductsOwnOldDumpIsNeverRemovedAndDoesNotCount) {
  test::TempDir dir;
  test::TempDir outside;
  // Each older than the product's own old dump, which alone may go.
  const std::wstring others[] = {L"notes.dmp", L"4712_1.0_00000000000000001.dmp",
                                 L"4711_1.0_00000000000000002_copy.dmp", L"4711.dmp"};
  int minutes = 1;
  // Last written one to four minutes after the base time, well before Own(2) at 50, so a selection
  // by age alone would reach these files first.
  for (const std::wstring& other : others) WriteDump(dir.Child(other), 10, minutes++);
  ASSERT_TRUE(test::WriteWholeFile(dir.Child(L"4712_1.0_00000000000000001.dmp.pending"), "x"));
  // A link of the product's naming to a file outside, older than all.
  WriteDump(outside.Child(L"precious.txt"), 10, 0);
  // The name would pass as the product's own, so it is being a link that must keep it out of the
  // list.
  ASSERT_TRUE(test::MakeUnixLink(dir.Child(Own(1)), outside.Child(L"precious.txt")));
  WriteDump(dir.Child(Own(2)), 10, 50);
  WriteDump(dir.Child(Own(3)), 10, 60);
  WriteDump(dir.Child(Own(9)), 10, -1);  // young

  EXPECT_EQ((std::vector<std::wstring>{Own(2), Own(3), Own(9)}),
            Names(ListDumpFiles(dir.path(), kPid)));
  // Limits of zero ask for everything to go, so what stays does so because of its name, its age or
  // its kind: Own(3) is the one kept by name and Own(9) is too young.
  const RetentionOutcome outcome = EnforceDumpRetention(dir.path(), kPid, {0, 0}, Own(3));
  EXPECT_EQ(std::vector<std::wstring>{Own(2)}, Names(outcome.removed));
  EXPECT_TRUE(outcome.failed.empty());

  EXPECT_TRUE(test::FileExists(outside.Child(L"precious.txt")));
  for (const std::wstring& other : others) EXPECT_TRUE(test::FileExists(dir.Child(other)));
  EXPECT_TRUE(test::FileExists(dir.Child(L"4712_1.0_00000000000000001.dmp.pending")));
  EXPECT_TRUE(test::FileExists(dir.Child(Own(3))));
  EXPECT_TRUE(test::FileExists(dir.Child(Own(9))));
  EXPECT_FALSE(test::FileExists(dir.Child(Own(2))));
  // Still being able to remove the link shows that the retention left it in place.
  EXPECT_TRUE(test::RemoveUnixLink(dir.Child(Own(1))));
}

struct UnremovableCase {
  const char* what;
  // Makes the oldest dump unremovable; returns what holds it, if anything.
  HANDLE (*hold)(const std::wstring& path);
  // The error the failed removal must report for this dump.
  DWORD error;
};

HANDLE MakeReadOnly(const std::wstring& path) {
  EXPECT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  // A file attribute needs no open handle, and this value tells the test that there is nothing to
  // close.
  return INVALID_HANDLE_VALUE;
}

// As another reporter holds a dump it sends.
HANDLE HoldForSending(const std::wstring& path) {
  // Sharing nothing makes another open of the file fail with a sharing violation for as long as
  // the handle lives.
  return CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Shared for reading and deletion, as a reader that allows removal would.
HANDLE HoldForReading(const std::wstring& path) {
  // DeleteFileW alone would be allowed by this sharing mode. The sharing violation expected for
  // this case therefore means that the removal must take hold of the file in a way that conflicts
  // with any reader.
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(DumpRetention, ADumpThatCannotGoIsReportedAndKeptWithItsSidecarsAndTheNextOldestGoes) {
  const UnremovableCase cases[] = {
      {"read-only", MakeReadOnly, ERROR_ACCESS_DENIED},
      {"held by another reporter", HoldForSending, ERROR_SHARING_VIOLATION},
      {"open for reading, even with deletion shared", HoldForReading, ERROR_SHARING_VIOLATION},
  };
  for (const UnremovableCase& c : cases) {
    test::TempDir dir;
    WriteDump(dir.Child(Own(1)), 10, 1);
    WriteDump(dir.Child(Own(2)), 10, 2);
    WriteDump(dir.Child(Own(3)), 10, 3);
    ASSERT_TRUE(test::WriteWholeFile(dir.Child(Own(1) + L".pending"), "x"));
    HANDLE held = c.hold(dir.Child(Own(1)));
    // Three dumps with two allowed: Own(1) is tried first and fails, so Own(2) goes in its place
    // and the limit is met by Own(1) and Own(3). The empty name protects none of them.
    const RetentionOutcome outcome = EnforceDumpRetention(dir.path(), kPid, {2, 100 * kMb}, L"");
    // The hold is released and the attribute reset before the checks, since a failed ASSERT below
    // leaves the test at once and a read-only file would resist the removal of the folder.
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    SetFileAttributesW(dir.Child(Own(1)).c_str(), FILE_ATTRIBUTE_NORMAL);

    EXPECT_EQ(std::vector<std::wstring>{Own(2)}, Names(outcome.removed)) << c.what;
    ASSERT_EQ(1u, outcome.failed.size()) << c.what;
    EXPECT_EQ(Own(1), outcome.failed[0].name) << c.what;
    EXPECT_EQ(c.error, outcome.failed[0].error) << c.what;
    EXPECT_TRUE(test::FileExists(dir.Child(Own(1)))) << c.what;
    // A sidecar must not go before its dump has gone, or a failed removal would leave a dump
    // without the files that belong to it.
    EXPECT_TRUE(test::FileExists(dir.Child(Own(1) + L".pending"))) << c.what;
    EXPECT_TRUE(test::FileExists(dir.Child(Own(3)))) << c.what;
  }
}

TEST(DumpRetention, StaleTemporaryFilesOfTheProductsNamingGoAndOthersStay) {
  test::TempDir dir;
  WriteDump(dir.Child(Own(1, L".tmp")), 10, 1);
  WriteDump(dir.Child(Own(2, L".tmp")), 10, -1);  // being written now
  WriteDump(dir.Child(L"4712_1.0_00000000000000003.tmp"), 10, 1);
  WriteDump(dir.Child(L"other.tmp"), 10, 1);
  // Within the limits: temporary files go whatever the dumps' count.
  const RetentionOutcome outcome = EnforceDumpRetention(dir.path(), kPid, {10, 100 * kMb}, L"");
  // Temporary files are reported by name in a list of their own and not among the removed dumps.
  // Being the product's by name and old enough are both required: Own(2) fails on age, the other
  // two on their names.
  EXPECT_EQ(std::vector<std::wstring>{Own(1, L".tmp")}, outcome.removed_unfinished);
  EXPECT_TRUE(outcome.failed.empty());
  std::vector<std::wstring> expected = {Own(2, L".tmp"), L"4712_1.0_00000000000000003.tmp",
                                        L"other.tmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, test::ListFiles(dir.path()));
}

}  // namespace
}  // namespace crash
