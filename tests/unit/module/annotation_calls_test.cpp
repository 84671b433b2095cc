// SetCrashAnnotation and AddCrashAttachment as a host calls them: before
// InitCrashModule (no test here initialises), with every kind of bad
// argument refused and nothing changed, and from many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "crash_module.h"
#include "dump/annotation_capture.h"
#include "dump/annotation_stream.h"
#include "module/annotations.h"
#include "records/client_info_extension.h"

namespace crash {
namespace {

// The module's table as a dump would show it, as bytes.
std::vector<uint8_t> Snapshot() {
  // The buffer starts at the largest size a stream can have and is then cut to the length the
  // capture returns, so two snapshots compare equal only if length and content both match.
  std::vector<uint8_t> out(kMaxAnnotationStreamBytes);
  out.resize(CaptureAnnotationStream(LocalAnnotationTable(ModuleAnnotations()), out.data(),
                                     out.size()));
  return out;
}

// Reads the table back by way of the dump's own format, so the tests check what a reader of the
// stream would get.
AnnotationStreamContent Content() {
  const std::vector<uint8_t> bytes = Snapshot();
  return ParseAnnotationStream(bytes.data(), bytes.size());
}

// The result points into content, which must outlive it; null means the key is absent.
const StreamAnnotation* Find(const AnnotationStreamContent& content, const std::string& key) {
  for (const StreamAnnotation& a : content.annotations) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

// The table belongs to the process and is not reset between tests, so "steady" stays in it for the
// tests that follow.
TEST(SetCrashAnnotation, RefusesBadArgumentsAndChangesNothing) {
  ASSERT_EQ(0, SetCrashAnnotation(L"steady", L"1"));
  // One unit over each limit: the next test has 63 and 1023 units accepted.
  const std::wstring long_key(64, L'k');
  const std::wstring long_value(1024, L'v');
  struct Case {
    const char* why;
    const wchar_t* key;
    const wchar_t* value;
  };
  // U+0161 has the low byte 0x61, the letter "a", so a check made after narrowing to a byte would
  // let it through.
  const Case cases[] = {
      {"null key", nullptr, L"v"},
      {"null key, removal", nullptr, nullptr},
      {"empty key", L"", L"v"},
      {"64-unit key", long_key.c_str(), L"v"},
      {"space", L"a b", L"v"},
      {"slash", L"a/b", L"v"},
      {"equals", L"a=b", L"v"},
      {"non-ASCII letter", L"k\u00e9", L"v"},
      {"a unit whose low byte is a letter", L"k\u0161", L"v"},
      {"reserved", L"product", L"v"},
      {"reserved, upper case", L"PID", L"v"},
      {"reserved, mixed case", L"Version", L"v"},
      {"reserved, the dump's field", L"upload_file_minidump", L"v"},
      {"reserved, removal", L"pid", nullptr},
      {"1024-unit value", L"k", long_value.c_str()},
      {"1024-unit value of a key that exists", L"steady", long_value.c_str()},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> before = Snapshot();
    EXPECT_EQ(-1, SetCrashAnnotation(c.key, c.value)) << c.why;
    // Comparing the whole stream also catches a refused call that added a key or altered another
    // entry.
    EXPECT_EQ(before, Snapshot()) << c.why;
  }
  ASSERT_NE(nullptr, Find(Content(), "steady"));
  EXPECT_EQ("1", Find(Content(), "steady")->value);
}

TEST(SetCrashAnnotation, SetsReplacesAndRemovesWithUtf8Values) {
  const std::wstring longest_key(63, L'K');
  const std::wstring longest_value(1023, L'\u20ac');  // three bytes each
  // 1023 units as pairs and a last lone unit: four bytes a pair.
  std::wstring pairs;
  // Each turn adds one character of two UTF-16 units: 511 * 2 + 1 = 1023 units, which become 511 *
  // 4 + 1 = 2045 bytes. The euro signs need more, 3 * 1023 = 3069 bytes, because the limit counts
  // units and not bytes.
  for (int i = 0; i < 511; ++i) pairs += L"\U0001F600";
  pairs += L"z";
  EXPECT_EQ(0, SetCrashAnnotation(longest_key.c_str(), longest_value.c_str()));
  EXPECT_EQ(0, SetCrashAnnotation(L"pairs", pairs.c_str()));
  EXPECT_EQ(0, SetCrashAnnotation(L"lone", L"a\xd800z"));
  EXPECT_EQ(0, SetCrashAnnotation(L"user", L"ada"));
  EXPECT_EQ(0, SetCrashAnnotation(L"user", L"bob"));
  EXPECT_EQ(0, SetCrashAnnotation(L"gone", L"x"));
  // A null value removes the key, and removing one that was never set succeeds too.
  EXPECT_EQ(0, SetCrashAnnotation(L"gone", nullptr));
  EXPECT_EQ(0, SetCrashAnnotation(L"never-set", nullptr));
  // Reserved names are matched whole: "product" is refused, but one more letter makes this an
  // ordinary key.
  EXPECT_EQ(0, SetCrashAnnotation(L"Products", L"not the upload's field"));

  const AnnotationStreamContent content = Content();
  EXPECT_EQ("", content.damage);
  ASSERT_NE(nullptr, Find(content, std::string(63, 'K')));
  EXPECT_EQ(3 * 1023u, Find(content, std::string(63, 'K'))->value.size());
  ASSERT_NE(nullptr, Find(content, "pairs"));
  EXPECT_EQ(511 * 4 + 1u, Find(content, "pairs")->value.size());
  ASSERT_NE(nullptr, Find(content, "lone"));
  // An unpaired surrogate becomes U+FFFD, so the value stays UTF-8.
  EXPECT_EQ("a\xef\xbf\xbdz", Find(content, "lone")->value);
  ASSERT_NE(nullptr, Find(content, "user"));
  EXPECT_EQ("bob", Find(content, "user")->value);
  EXPECT_EQ(nullptr, Find(content, "gone"));
  EXPECT_EQ(nullptr, Find(content, "never-set"));
  EXPECT_NE(nullptr, Find(content, "Products"));
}

// A path needs a drive letter, a colon and a backslash; a forward slash in that place is refused.
// The longest path taken is 3 + 256 = 259 units, which with its terminator makes the 260 of
// MAX_PATH. The count of three below holds only if no attachment was added earlier in the process.
TEST(AddCrashAttachment, TakesAbsoluteDrivePathsOnceAndRefusesTheRest) {
  const std::wstring longest = L"C:\\" + std::wstring(256, L'p');
  const std::wstring too_long = L"C:\\" + std::wstring(257, L'p');
  const wchar_t* refused[] = {nullptr,        L"",           L"C:",          L"C:x",
                              L"C:/logs/a",   L"logs\\a",    L"\\logs\\a",   L"\\\\srv\\share\\a",
                              L"1:\\a",       too_long.c_str()};
  for (const wchar_t* path : refused) {
    const std::vector<uint8_t> before = Snapshot();
    EXPECT_EQ(-1, AddCrashAttachment(path)) << (path != nullptr ? path : L"(null)");
    EXPECT_EQ(before, Snapshot());
  }
  EXPECT_EQ(0, AddCrashAttachment(L"C:\\logs\\app.log"));
  // Differs from the path before only in letter case, so the call succeeds but adds nothing: four
  // calls leave three attachments, and the first spelling is the one kept.
  EXPECT_EQ(0, AddCrashAttachment(L"c:\\Logs\\APP.log"));
  EXPECT_EQ(0, AddCrashAttachment(longest.c_str()));
  EXPECT_EQ(0, AddCrashAttachment(L"D:\\\u00e9t\u00e9.log"));
  const AnnotationStreamContent content = Content();
  ASSERT_EQ(3u, content.attachments.size());
  EXPECT_EQ("C:\\logs\\app.log", content.attachments[0]);
  EXPECT_EQ("D:\\\xc3\xa9t\xc3\xa9.log", content.attachments[2]);
  // Fills the remaining places, so that the next new path is refused while a path already held is
  // still accepted.
  for (size_t i = content.attachments.size(); i < kMaxAttachments; ++i) {
    EXPECT_EQ(0, AddCrashAttachment((L"E:\\" + std::to_wstring(i)).c_str()));
  }
  EXPECT_EQ(-1, AddCrashAttachment(L"E:\\ninth"));
  EXPECT_EQ(0, AddCrashAttachment(L"C:\\LOGS\\app.log")) << "kept once already";
}

TEST(SetCrashAnnotation, ManyThreadsAtOnceLeaveOneWholeValueEach) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::wstring own = L"thread" + std::to_wstring(t);
      // Each thread has its own letter and two lengths, for example 300 times "c" and 20 times "C"
      // for thread 2. A value mixed from two writes would show in its letters or its length.
      const std::wstring a(300, static_cast<wchar_t>(L'a' + t));
      const std::wstring b(20, static_cast<wchar_t>(L'A' + t));
      for (int i = 0; i < kRounds; ++i) {
        SetCrashAnnotation(L"shared", (i % 2 != 0) ? a.c_str() : b.c_str());
        SetCrashAnnotation(own.c_str(), (i % 2 != 0) ? b.c_str() : a.c_str());
        // Removing the key now and then makes entries come and go while other threads are writing.
        if (i % 7 == 0) SetCrashAnnotation(own.c_str(), nullptr);
      }
      // This last write settles the thread's own key, whatever the rounds left there.
      SetCrashAnnotation(own.c_str(), a.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  const AnnotationStreamContent content = Content();
  EXPECT_EQ("", content.damage);
  for (int t = 0; t < kThreads; ++t) {
    const StreamAnnotation* own = Find(content, "thread" + std::to_string(t));
    ASSERT_NE(nullptr, own) << t;
    EXPECT_EQ(std::string(300, static_cast<char>('a' + t)), own->value);
  }
  // Any thread may have written last, so only the form is checked: one letter throughout, in one
  // of the two lengths.
  const StreamAnnotation* shared = Find(content, "shared");
  ASSERT_NE(nullptr, shared);
  const char unit = shared->value.empty() ? '?' : shared->value[0];
  EXPECT_TRUE(shared->value == std::string(300, unit) || shared->value == std::string(20, unit));
}

// What the crash server finds after the five entries: the module's own
// table, in a record it can check.
TEST(ClientInfoExtension, NamesTheModulesTableAndChecksEveryField) {
  const ClientInfoExtension good = MakeClientInfoExtension(&ModuleAnnotations());
  EXPECT_TRUE(IsUsableClientInfoExtension(good));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&ModuleAnnotations()), good.annotation_table_address);
  // Each copy gets exactly one wrong field, so a rejection can come from that field alone.
  ClientInfoExtension bad[5] = {good, good, good, good, good};
  bad[0].magic ^= 1;
  bad[1].size = 12;
  bad[2].annotation_table_address = 0;
  bad[3].annotation_table_bytes -= 4;
  bad[4].annotation_table_address = 0xffff0000u;  // the table would pass 4 GiB
  for (const ClientInfoExtension& extension : bad) EXPECT_FALSE(IsUsableClientInfoExtension(extension));
  // The extension follows the entries directly, at 640 bytes each: 0x1000 + 3200 = 0x1C80. From
  // 0xfffff800 the same step passes 4 GiB, and the result is 0 instead of a wrapped address.
  EXPECT_EQ(0x1000u + 5 * 640, ClientInfoExtensionAddress(0x1000, 5));
  EXPECT_EQ(0u, ClientInfoExtensionAddress(0xfffff800u, 5));
}

}  // namespace
}  // namespace crash
