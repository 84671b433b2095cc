// The pieces of delivery that need no service: the gzip stream the body is
// sent as, and the count of the day's uploads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "consent.h"
#include "crash_attachments.h"
#include "gzip_stream.h"
#include "upload_form.h"
#include "upload_quota.h"
#include "upload_state.h"

namespace crash {
namespace reporter {
namespace {

// zlib's own reader, told to take a gzip stream and nothing else.
std::string Gunzip(const std::string& packed, int& result) {
  z_stream stream = {};
  result = inflateInit2(&stream, 15 + 16);
  if (result != Z_OK) return std::string();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string plain;
  char out[4096];
  do {
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = sizeof(out);
    result = inflate(&stream, Z_NO_FLUSH);
    plain.append(out, sizeof(out) - stream.avail_out);
  } while (result == Z_OK);
  inflateEnd(&stream);
  return plain;
}

std::string Compress(const std::string& plain, size_t piece) {
  std::string packed;
  GzipStream stream([&](const char* data, size_t size) {
    packed.append(data, size);
    return true;
  });
  for (size_t at = 0; at < plain.size(); at += piece) {
    EXPECT_TRUE(stream.Write(plain.data() + at, std::min(piece, plain.size() - at)));
  }
  EXPECT_TRUE(stream.Finish());
  EXPECT_EQ(packed.size(), stream.bytes_out());
  return packed;
}

TEST(GzipStream, WhatGoesInInPiecesComesOutWholeAsOneGzipMember) {
  std::string pages(3 * 1024 * 1024, '\0');
  uint32_t seed = 7;
  for (size_t i = 0; i < pages.size(); i += 4096) {
    for (size_t j = 0; j < 512; ++j) pages[i + j] = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  }
  const std::pair<std::string, size_t> cases[] = {
      {"", 1}, {"x", 1}, {"header\r\n\r\n", 3}, {pages, 256 * 1024}, {pages, 100003}};
  for (const auto& c : cases) {
    const std::string packed = Compress(c.first, c.second);
    ASSERT_GE(packed.size(), 18u);  // header and trailer at least
    EXPECT_EQ('\x1f', packed[0]);
    EXPECT_EQ('\x8b', packed[1]);
    int result = 0;
    EXPECT_EQ(c.first, Gunzip(packed, result)) << c.first.size();
    EXPECT_EQ(Z_STREAM_END, result);
  }
  // Mostly zero pages, as a dump's are, shrink to a fraction.
  EXPECT_LT(Compress(pages, 65536).size(), pages.size() / 4);
  // The same bytes in other pieces give the same stream, which the
  // request's length, learnt in a first pass, relies on.
  EXPECT_EQ(Compress(pages, 65536), Compress(pages, 77777));
}

TEST(GzipStream, ASinkThatFailsStopsTheStream) {
  int calls = 0;
  GzipStream stream([&](const char*, size_t) {
    ++calls;
    return false;
  });
  const std::string text(1 << 20, 'a');
  stream.Write(text.data(), text.size());
  EXPECT_FALSE(stream.Finish());
  EXPECT_FALSE(stream.Write("b", 1));
  EXPECT_EQ(1, calls);
}

TEST(UploadQuota, OnlyTheProductsUploadsOfTheLast24HoursCount) {
  constexpr uint64_t kHour = 3600ull * 10000000;
  const uint64_t now = 1000 * kHour;
  const std::string records = ComposeUploadRecord(now - 25 * kHour, "Editor") +
                              ComposeUploadRecord(now - 23 * kHour, "Editor") +
                              ComposeUploadRecord(now - 1 * kHour, "Editor") +
                              ComposeUploadRecord(now - 1 * kHour, "Viewer") +
                              ComposeUploadRecord(now + 2 * kHour, "Editor") +
                              ComposeUploadRecord(now - kHour, "My App 2") +
                              "garbage line\n12x4 Editor\n Editor\n" +
                              std::to_string(now) + " Editor";  // the last line needs no newline
  EXPECT_EQ(4u, CountRecentUploads(records, "Editor", now));
  EXPECT_EQ(1u, CountRecentUploads(records, "Viewer", now));
  EXPECT_EQ(1u, CountRecentUploads(records, "My App 2", now));
  EXPECT_EQ(0u, CountRecentUploads(records, "My", now));
  EXPECT_EQ(0u, CountRecentUploads("", "Editor", now));
  EXPECT_EQ("5 My%20App%0A\n", ComposeUploadRecord(5, "My App\n"));
}

TEST(Consent, TheQuestionNamesTheProductAndEverythingThatWouldGo) {
  const std::wstring text =
      ConsentText(L"Editor", 2101977, {{"product", "Editor"}, {"user", "J\xC3\xBCrgen"}},
                  {{"app.log", 1234}, {"big.log", 4194304}});
  EXPECT_EQ(L"Editor: send a crash report?", ConsentTitle(L"Editor"));
  for (const wchar_t* part : {L"Editor stopped working", L"the crash dump, 2,101,977 bytes",
                              L"these fields: product=Editor, user=J\u00fcrgen",
                              L"attached files: app.log (1,234 bytes), big.log (4,194,304 bytes)"}) {
    EXPECT_NE(std::wstring::npos, text.find(part)) << part;
  }
  EXPECT_NE(std::wstring::npos, ConsentText(L"E", 0, {}, {}).find(L"no attached files"));
  EXPECT_EQ(L"0", GroupedNumber(0));
  EXPECT_EQ(L"999", GroupedNumber(999));
  EXPECT_EQ(L"1,000", GroupedNumber(1000));
  EXPECT_EQ(L"12,345,678", GroupedNumber(12345678));
}

TEST(Consent, AChoiceIsRememberedPerProductAndReplacesTheOldOne) {
  std::string text = RememberChoice("", "Editor", Choice::kSend);
  EXPECT_EQ("Editor=send\n", text);
  text = RememberChoice(text, "My=App\n", Choice::kDecline);
  EXPECT_EQ("Editor=send\nMy%3DApp%0A=decline\n", text);
  text = RememberChoice(text, "Editor", Choice::kDecline);
  EXPECT_EQ(Choice::kDecline, RememberedChoice(text, "Editor"));
  EXPECT_EQ(Choice::kDecline, RememberedChoice(text, "My=App\n"));
  EXPECT_EQ(Choice::kNone, RememberedChoice(text, "Edit"));
  EXPECT_EQ(Choice::kNone, RememberedChoice("Editor=maybe\n", "Editor"));
  EXPECT_EQ(Choice::kNone, RememberedChoice(RememberChoice(text, "Editor", Choice::kNone), "Editor"));
}

TEST(Attachments, CopiesAreSidecarsNamedAfterTheFileAndKeepTheEnd) {
  EXPECT_EQ(L"1_2.dmp.attachment2.app.log",
            AttachmentCopyName(L"1_2.dmp", 2, L"C:\\Users\\me\\app.log"));
  EXPECT_EQ(0u, AttachmentCopyStart(0));
  EXPECT_EQ(0u, AttachmentCopyStart(kMaxAttachmentBytes));
  EXPECT_EQ(1u, AttachmentCopyStart(kMaxAttachmentBytes + 1));
  const std::vector<FormField> merged = MergeFields(
      {{"product", "p"}, {"lang", "para"}, {"x", "1"}}, {{"lang", "dump"}, {"user", "u"}});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"product", "p"}, {"x", "1"}, {"lang", "dump"}, {"user", "u"}};
  ASSERT_EQ(expected.size(), merged.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first, merged[i].name);
    EXPECT_EQ(expected[i].second, merged[i].value);
  }
}

TEST(Attachments, ASidecarKeepsTheCopiesAndTheConsentGiven) {
  SidecarRecord record;
  record.fields = {{"product", "p"}};
  record.attachments = {{"x.dmp.attachment1.a=b.log", "a=b.log"}, {"x.dmp.attachment2.c", "c"}};
  record.attachments_taken = true;
  record.consent_given = true;
  const SidecarRecord back = ParseSidecar(ComposeSidecar(record));
  ASSERT_EQ(2u, back.attachments.size());
  EXPECT_EQ("x.dmp.attachment1.a=b.log", back.attachments[0].copy_name);
  EXPECT_EQ("a=b.log", back.attachments[0].part_name);
  EXPECT_EQ("c", back.attachments[1].part_name);
  EXPECT_TRUE(back.attachments_taken);
  EXPECT_TRUE(back.consent_given);
  EXPECT_FALSE(ParseSidecar("tries=1\n").consent_given);
  EXPECT_TRUE(ParseSidecar("attachment==x\nattachment=y=\n").attachments.empty());
}

TEST(UploadForm, FurtherFilesFollowTheDumpAsPartsNamedAfterThem) {
  const UploadForm form = ComposeUploadForm({{"product", "app"}}, "upload_file_minidump", "d.dmp",
                                            "B0UND", {"app.log", "we\"ird.txt"});
  ASSERT_EQ(2u, form.file_heads.size());
  EXPECT_EQ(
      "\r\n--B0UND\r\nContent-Disposition: form-data; name=\"app.log\"; filename=\"app.log\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n",
      form.file_heads[0]);
  EXPECT_NE(std::string::npos, form.file_heads[1].find("name=\"we%22ird.txt\""));
  EXPECT_EQ(form.head.size() + 10 + form.file_heads[0].size() + form.file_heads[1].size() + 7 +
                form.tail.size(),
            form.BodyLength(10, 7));
}

TEST(UploadState, ADeclinedDumpStaysDeclinedUnlessUploadedOrRejected) {
  EXPECT_EQ(DumpState::kDeclined, StateFromSidecars(false, false, false, true));
  EXPECT_EQ(DumpState::kDeclined, StateFromSidecars(true, false, false, true));
  EXPECT_EQ(DumpState::kRejected, StateFromSidecars(false, true, false, true));
  EXPECT_EQ(DumpState::kUploaded, StateFromSidecars(false, false, true, true));
  EXPECT_EQ(std::wstring(L".declined"), SidecarSuffix(DumpState::kDeclined));
}

}  // namespace
}  // namespace reporter
}  // namespace crash
