// The retention that the reporter (and the crash server) apply to a dump
// folder: which dumps go, and the folder after it.
#include <gtest/gtest.h>

#include "dump/dump_retention.h"
#include "test_files.h"

namespace crash {
namespace {

constexpr uint64_t kMb = kBytesPerMegabyte;

struct SelectionCase {
  const char* what;
  std::vector<DumpFileInfo> dumps;
  RetentionLimits limits;
  std::wstring protected_name;
  std::vector<std::wstring> removed;
};

TEST(DumpRetention, TheOldestGoFirstUntilBothLimitsHoldAndTheProtectedOneStays) {
  const std::vector<DumpFileInfo> three = {{L"b.dmp", 1 * kMb, 30}, {L"a.dmp", 1 * kMb, 10},
                                           {L"c.dmp", 1 * kMb, 20}};
  const SelectionCase cases[] = {
      {"within both limits", three, {3, 3 * kMb}, L"", {}},
      {"one dump too many: the oldest by time, not by name", three, {2, 100 * kMb}, L"", {L"a.dmp"}},
      {"none allowed but the protected", three, {0, 100 * kMb}, L"b.dmp", {L"a.dmp", L"c.dmp"}},
      {"the protected one is passed over", three, {2, 100 * kMb}, L"A.DMP", {L"c.dmp"}},
      {"bytes: just at the limit stays", three, {10, 3 * kMb}, L"", {}},
      {"bytes: one over removes the oldest", three, {10, 3 * kMb - 1}, L"", {L"a.dmp"}},
      {"bytes: a big old one alone frees enough",
       {{L"big.dmp", 50 * kMb, 1}, {L"s1.dmp", 1, 2}, {L"s2.dmp", 1, 3}},
       {10, 10 * kMb}, L"", {L"big.dmp"}},
      {"a protected dump over the byte limit on its own keeps nothing else",
       {{L"new.dmp", 200 * kMb, 9}, {L"old.dmp", 1, 1}}, {10, 100 * kMb}, L"new.dmp",
       {L"old.dmp"}},
      {"equal times go by name",
       {{L"y.dmp", 1, 5}, {L"x.dmp", 1, 5}, {L"z.dmp", 1, 5}}, {1, 100 * kMb}, L"",
       {L"x.dmp", L"y.dmp"}},
      {"an empty folder", {}, {0, 0}, L"", {}},
  };
  for (const SelectionCase& c : cases) {
    EXPECT_EQ(c.removed, SelectDumpsToRemove(c.dumps, c.limits, c.protected_name, 0)) << c.what;
  }
}

TEST(DumpRetention, TwelveDumpsWithTenAllowedLoseTheTwoOldest) {
  std::vector<DumpFileInfo> dumps;
  // The newest, protected, listed first; the rest by descending age.
  dumps.push_back({L"new.dmp", 2 * kMb, 1000});
  for (int i = 10; i >= 0; --i) dumps.push_back({L"old" + std::to_wstring(i) + L".dmp", 2 * kMb, 100u + i});
  const std::vector<std::wstring> expected = {L"old0.dmp", L"old1.dmp"};
  EXPECT_EQ(expected, SelectDumpsToRemove(dumps, RetentionLimits(), L"new.dmp", 0));
}

TEST(DumpRetention, DumpsOlderThanTheAgeLimitGoWhateverTheCountButNotTheProtectedOne) {
  constexpr uint64_t kDay = kFileTimeTicksPerDay;
  const uint64_t now = 100 * kDay;
  const std::vector<DumpFileInfo> dumps = {{L"d40.dmp", 1, now - 40 * kDay},
                                           {L"d31.dmp", 1, now - 31 * kDay},
                                           {L"d30.dmp", 1, now - 30 * kDay},
                                           {L"d1.dmp", 1, now - 1 * kDay},
                                           {L"future.dmp", 1, now + kDay}};
  const SelectionCase cases[] = {
      {"older than 30 days go, exactly 30 stays", dumps, {10, 100 * kMb, 30}, L"",
       {L"d40.dmp", L"d31.dmp"}},
      {"no age limit", dumps, {10, 100 * kMb, 0}, L"", {}},
      {"the protected one stays however old", dumps, {10, 100 * kMb, 30}, L"d40.dmp",
       {L"d31.dmp"}},
      {"age first, then the count", dumps, {2, 100 * kMb, 30}, L"",
       {L"d40.dmp", L"d31.dmp", L"d30.dmp"}},
      {"one day allowed: only the clock's future and the day-old stay", dumps, {10, 100 * kMb, 1},
       L"", {L"d40.dmp", L"d31.dmp", L"d30.dmp"}},
  };
  for (const SelectionCase& c : cases) {
    EXPECT_EQ(c.removed, SelectDumpsToRemove(c.dumps, c.limits, c.protected_name, now)) << c.what;
  }
}

TEST(DumpRetention, SidecarsAreTheFilesNamedAfterTheDump) {
  EXPECT_TRUE(IsSidecarOf(L"x.dmp.pending", L"x.dmp"));
  EXPECT_TRUE(IsSidecarOf(L"X.DMP.report.txt", L"x.dmp"));
  EXPECT_FALSE(IsSidecarOf(L"x.dmp", L"x.dmp"));
  EXPECT_FALSE(IsSidecarOf(L"x.dmp.", L"x.dmp"));
  EXPECT_FALSE(IsSidecarOf(L"xx.dmp.pending", L"x.dmp"));
  EXPECT_FALSE(IsSidecarOf(L"x.dmpx", L"x.dmp"));
}

void WriteDump(const std::wstring& path, size_t size, int minutes) {
  ASSERT_TRUE(test::WriteWholeFile(path, std::string(size, 'd')));
  FILETIME time = {};
  ULARGE_INTEGER ticks;
  ticks.QuadPart = 130000000000000000ull + static_cast<ULONGLONG>(minutes) * 600000000ull;
  time.dwLowDateTime = ticks.LowPart;
  time.dwHighDateTime = ticks.HighPart;
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
}

TEST(DumpRetention, EnforcingRemovesTheChosenDumpsWithTheirSidecarsOnly) {
  test::TempDir dir;
  WriteDump(dir.Child(L"old.dmp"), 10, 1);
  WriteDump(dir.Child(L"mid.dmp"), 10, 2);
  WriteDump(dir.Child(L"new.dmp"), 10, 3);
  for (const wchar_t* other : {L"old.dmp.pending", L"old.dmp.report.txt", L"mid.dmp.rejected",
                               L"notes.txt", L"old.dmpx"}) {
    ASSERT_TRUE(test::WriteWholeFile(dir.Child(other), "x"));
  }
  ASSERT_TRUE(CreateDirectoryW(dir.Child(L"sub.dmp").c_str(), nullptr));

  const std::vector<DumpFileInfo> listed = ListDumpFiles(dir.path());
  ASSERT_EQ(3u, listed.size());
  EXPECT_EQ(L"old.dmp", listed[0].name);
  EXPECT_EQ(L"new.dmp", listed[2].name);

  const RetentionOutcome outcome = EnforceDumpRetention(dir.path(), {2, 100 * kMb}, L"new.dmp");
  ASSERT_EQ(1u, outcome.removed.size());
  EXPECT_EQ(L"old.dmp", outcome.removed[0].name);
  EXPECT_EQ(10u, outcome.removed[0].size);
  EXPECT_TRUE(outcome.failed.empty());
  const std::vector<std::wstring> expected = {L"mid.dmp", L"mid.dmp.rejected", L"new.dmp",
                                              L"notes.txt", L"old.dmpx"};
  EXPECT_EQ(expected, test::ListFiles(dir.path()));
}

TEST(DumpRetention, ADumpHeldOpenByAnotherIsReportedAndKeptWithItsSidecars) {
  test::TempDir dir;
  WriteDump(dir.Child(L"old.dmp"), 10, 1);
  WriteDump(dir.Child(L"new.dmp"), 10, 2);
  ASSERT_TRUE(test::WriteWholeFile(dir.Child(L"old.dmp.pending"), "x"));
  HANDLE held = CreateFileW(dir.Child(L"old.dmp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const RetentionOutcome outcome = EnforceDumpRetention(dir.path(), {1, 100 * kMb}, L"new.dmp");
  CloseHandle(held);
  EXPECT_TRUE(outcome.removed.empty());
  ASSERT_EQ(1u, outcome.failed.size());
  EXPECT_EQ(L"old.dmp", outcome.failed[0].name);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), outcome.failed[0].error);
  EXPECT_TRUE(test::FileExists(dir.Child(L"old.dmp.pending")));
}

}  // namespace
}  // namespace crash
