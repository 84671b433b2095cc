// The pieces of delivery that need no service: the gzip stream the body is
// sent as, and the count of the day's uploads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "gzip_stream.h"
#include "upload_quota.h"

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

}  // namespace
}  // namespace reporter
}  // namespace crash
