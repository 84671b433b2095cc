// The annotation stream's composer and parser, against the layout written
// out by hand and against hostile bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dump/annotation_stream.h"

namespace crash {
namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first whatever the machine's own order, so 0x0102 becomes 02 01 00 00.
void Put32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// A stream built from the documented layout, independently of the composer.
Bytes HandMade(const std::vector<std::pair<std::string, std::string>>& annotations,
               const std::vector<std::string>& attachments, uint32_t version = 1) {
  Bytes out;
  // The header takes 12 bytes: version, number of annotations, number of attachments. The records
  // follow without padding or terminators.
  Put32(out, version);
  Put32(out, static_cast<uint32_t>(annotations.size()));
  Put32(out, static_cast<uint32_t>(attachments.size()));
  for (const auto& a : annotations) {
    // Both sizes come before both texts, so an annotation takes 8 bytes plus its key and value. An
    // attachment has only one size and takes 4 bytes plus its path.
    Put32(out, static_cast<uint32_t>(a.first.size()));
    Put32(out, static_cast<uint32_t>(a.second.size()));
    PutText(out, a.first);
    PutText(out, a.second);
  }
  for (const auto& path : attachments) {
    Put32(out, static_cast<uint32_t>(path.size()));
    PutText(out, path);
  }
  return out;
}

TEST(AnnotationStream, ComposesTheDocumentedLayout) {
  Bytes buffer(kMaxAnnotationStreamBytes);
  AnnotationStreamComposer composer(buffer.data(), buffer.size());
  // Sizes count bytes, not characters: the euro sign takes 3, the text between 4 and the emoji 4,
  // 11 in all.
  const std::string euro = "\xe2\x82\xac 5, \xf0\x9f\x98\x80";
  EXPECT_TRUE(composer.AddAnnotation("user", 4, "ada", 3));
  EXPECT_TRUE(composer.AddAnnotation("build.id-2_x", 12, euro.data(), euro.size()));
  // A null value is allowed when its size is 0 and is stored as empty text.
  EXPECT_TRUE(composer.AddAnnotation("empty", 5, nullptr, 0));
  EXPECT_TRUE(composer.AddAttachment("C:\\logs\\app.log", 15));
  const Bytes expected = HandMade({{"user", "ada"}, {"build.id-2_x", euro}, {"empty", ""}},
                                  {"C:\\logs\\app.log"});
  ASSERT_EQ(expected.size(), composer.size());
  EXPECT_EQ(expected, Bytes(buffer.begin(), buffer.begin() + composer.size()));

  const AnnotationStreamContent content = ParseAnnotationStream(buffer.data(), composer.size());
  EXPECT_EQ("", content.damage);
  ASSERT_EQ(3u, content.annotations.size());
  EXPECT_EQ("build.id-2_x", content.annotations[1].key);
  EXPECT_EQ(euro, content.annotations[1].value);
  EXPECT_EQ("", content.annotations[2].value);
  ASSERT_EQ(1u, content.attachments.size());
  EXPECT_EQ("C:\\logs\\app.log", content.attachments[0]);
}

// The size stays 0 until a first record is accepted, and only then includes the header. A caller
// can therefore take 0 to mean that there is nothing to write.
TEST(AnnotationStream, NothingAddedIsNoStream) {
  uint8_t buffer[64];
  AnnotationStreamComposer composer(buffer, sizeof(buffer));
  EXPECT_EQ(0u, composer.size());
  // A refused record leaves no header behind either.
  EXPECT_FALSE(composer.AddAnnotation("pid", 3, "1", 1));
  EXPECT_EQ(0u, composer.size());
  // Attachments alone make a stream.
  EXPECT_TRUE(composer.AddAttachment("D:\\a", 4));
  EXPECT_EQ(HandMade({}, {"D:\\a"}), Bytes(buffer, buffer + composer.size()));
}

TEST(AnnotationStream, TheLargestTableFitsTheLargestStream) {
  Bytes buffer(kMaxAnnotationStreamBytes);
  AnnotationStreamComposer composer(buffer.data(), buffer.size());
  const std::string value(kMaxAnnotationValueBytes, 'v');
  for (size_t i = 0; i < kMaxAnnotations; ++i) {
    std::string key = std::to_string(i);
    // The number comes first and the padding after it, so the keys differ although all have the
    // greatest length.
    key.resize(kMaxAnnotationKeyBytes, 'k');
    ASSERT_TRUE(composer.AddAnnotation(key.data(), key.size(), value.data(), value.size())) << i;
  }
  // There is still room in the buffer for these 16 bytes, as the attachments have not been added
  // yet. It is the limit on the number of annotations that refuses them.
  EXPECT_FALSE(composer.AddAnnotation("one-more", 8, "", 0));
  const std::string path = "C:\\" + std::string(kMaxAttachmentPathBytes - 3, 'p');
  for (size_t i = 0; i < kMaxAttachments; ++i) {
    ASSERT_TRUE(composer.AddAttachment(path.data(), path.size())) << i;
  }
  EXPECT_FALSE(composer.AddAttachment("C:\\x", 4));
  // The constant must equal the 12-byte header plus all records at their largest, to the byte. If
  // a limit grows without it, a full table no longer fits; if it is too large, this check fails
  // too.
  EXPECT_EQ(kMaxAnnotationStreamBytes, composer.size());
  const AnnotationStreamContent content = ParseAnnotationStream(buffer.data(), composer.size());
  EXPECT_EQ("", content.damage);
  EXPECT_EQ(kMaxAnnotations, content.annotations.size());
  EXPECT_EQ(kMaxAttachments, content.attachments.size());
}

// A key has 1 to 63 bytes, and reserved names are refused in any case, as "Version" shows. A
// refusal must leave the size at 0, so that no half-written record or lone header is taken for a
// stream.
TEST(AnnotationStream, ComposerRefusesWhatBreaksTheRules) {
  struct Case {
    const char* why;
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {"empty key", "", "v"},
      {"64-byte key", std::string(64, 'k'), "v"},
      {"space in key", "a b", "v"},
      {"non-ASCII key", "k\xc3\xa9", "v"},
      {"reserved key", "product", "v"},
      {"reserved key, other case", "Version", "v"},
      {"reserved key", "upload_file_minidump", "v"},
      {"value too long", "k", std::string(kMaxAnnotationValueBytes + 1, 'v')},
      {"value not UTF-8", "k", "\xff"},
      {"value with a lone surrogate", "k", "\xed\xa0\x80"},
  };
  for (const Case& c : cases) {
    uint8_t buffer[8192];
    AnnotationStreamComposer composer(buffer, sizeof(buffer));
    EXPECT_FALSE(composer.AddAnnotation(c.key.data(), c.key.size(), c.value.data(),
                                        c.value.size()))
        << c.why;
    EXPECT_EQ(0u, composer.size()) << c.why;
  }
  // An attachment needs a drive letter, a colon, a backslash and valid UTF-8. A forward slash
  // after the colon, a digit as the drive and a network share are all refused.
  const char* bad_paths[] = {"", "C:", "C:/x", "relative\\x", "\\\\server\\share\\x", "1:\\x",
                             "C:\\\xff"};
  for (const char* path : bad_paths) {
    // The longest of these paths has 16 bytes and would need 32 with header and size, so none is
    // refused for lack of room.
    uint8_t buffer[64];
    AnnotationStreamComposer composer(buffer, sizeof(buffer));
    EXPECT_FALSE(composer.AddAttachment(path, std::strlen(path))) << path;
  }
}

TEST(AnnotationStream, ComposerKeepsOrderRoomAndTheFirstOfAKey) {
  uint8_t buffer[40];
  AnnotationStreamComposer composer(buffer, sizeof(buffer));
  ASSERT_TRUE(composer.AddAnnotation("k", 1, "first", 5));  // 12 + 8 + 6
  // This record would take 14 bytes and fill the buffer to exactly 40, so it is the repeated key
  // that refuses it, not the room.
  EXPECT_FALSE(composer.AddAnnotation("k", 1, "again", 5));
  EXPECT_FALSE(composer.AddAnnotation("long", 4, "too long for the room", 21));
  // Two refusals came before, and neither moved the end of the stream or stopped the composer from
  // taking more.
  ASSERT_TRUE(composer.AddAttachment("C:\\a.log", 8));  // + 12 = 38
  EXPECT_FALSE(composer.AddAnnotation("j", 1, "", 0));  // after an attachment
  EXPECT_EQ(HandMade({{"k", "first"}}, {"C:\\a.log"}), Bytes(buffer, buffer + composer.size()));
}

struct DamageCase {
  const char* why;
  Bytes stream;
  // How many whole annotations the parser still returns from before the damage.
  size_t annotations_read;
};

Bytes WithTrailing(Bytes stream, size_t extra) {
  stream.resize(stream.size() + extra, 0);
  return stream;
}

Bytes Patched32(Bytes stream, size_t at, uint32_t value) {
  // The checked access throws when a case names an offset beyond its stream, so a mistake in the
  // table cannot write past the bytes.
  for (size_t i = 0; i < 4; ++i) stream.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
  return stream;
}

TEST(AnnotationStream, ParserReportsDamageAndNeverReadsPast) {
  // This stream has 40 bytes. The first annotation has its sizes at 12 and 16 and its text at 20
  // and 21, the second starts at 22 and ends at 31, the attachment's size is at 32 and its path at
  // 36 to 39. The offsets and cuts in the cases below count on this.
  const Bytes good = HandMade({{"a", "1"}, {"b", "2"}}, {"C:\\x"});
  const DamageCase cases[] = {
      {"empty", {}, 0},
      {"short header", Bytes(good.begin(), good.begin() + 11), 0},
      {"unknown version", HandMade({{"a", "1"}}, {}, 2), 0},
      {"huge annotation count", Patched32(good, 4, 0xffffffffu), 0},
      {"65 annotations", Patched32(good, 4, 65), 0},
      {"9 attachments", Patched32(good, 8, 9), 0},
      {"a count above the records", Patched32(good, 4, 3), 2},
      {"huge key size", Patched32(good, 12, 0xffffffffu), 0},
      {"zero key size", Patched32(good, 12, 0), 0},
      {"huge value size", Patched32(good, 16, 0xfffffff0u), 0},
      {"value past the end", Patched32(HandMade({{"a", "1"}}, {}), 16, 2), 0},
      {"cut inside a value", Bytes(good.begin(), good.begin() + 31), 1},
      {"bad key byte", HandMade({{"a\n", "1"}}, {}), 0},
      {"reserved key", HandMade({{"a", "1"}, {"PID", "2"}}, {}), 1},
      {"repeated key", HandMade({{"a", "1"}, {"a", "2"}}, {}), 1},
      {"value not UTF-8", HandMade({{"a", "\xc0\xaf"}}, {}), 0},
      {"relative attachment", HandMade({{"a", "1"}}, {"x.log"}), 1},
      {"attachment path too long", HandMade({}, {"C:\\" + std::string(775, 'p')}), 0},
      {"huge attachment size", Patched32(good, 32, 0xffffffffu), 2},
      {"cut attachment size", Bytes(good.begin(), good.end() - 6), 2},
      {"bytes after the last record", WithTrailing(good, 1), 2},
  };
  for (const DamageCase& c : cases) {
    // With a count of 3 the parser takes the attachment for a third annotation and reads the
    // path's bytes as a value size, which is far too large. With a value size of 0xfffffff0 the
    // end of the value would wrap round to 5 in 32 bits, so the size has to be compared with the
    // bytes that are left.
    const AnnotationStreamContent content = ParseAnnotationStream(c.stream.data(), c.stream.size());
    EXPECT_NE("", content.damage) << c.why;
    EXPECT_EQ(c.annotations_read, content.annotations.size()) << c.why;
  }
  // A null pointer must be reported as damage whatever size comes with it.
  EXPECT_NE("", ParseAnnotationStream(nullptr, 12).damage);
}

TEST(AnnotationStream, EveryCutAndEveryByteChangeIsSafe) {
  const Bytes good = HandMade({{"user", "ada"}, {"doc", "C:\\d\\plan.txt"}}, {"C:\\l\\app.log"});
  ASSERT_EQ("", ParseAnnotationStream(good.data(), good.size()).damage);
  // The counts in the header promise all the records, so a stream that lacks even its last byte
  // has to be reported.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    // Its own copy, so a read past the cut would be seen by the sanitiser
    // of the heap rather than land in the rest of `good`.
    const Bytes head(good.begin(), good.begin() + cut);
    EXPECT_NE("", ParseAnnotationStream(head.data(), head.size()).damage) << cut;
  }
  for (size_t at = 0; at < good.size(); ++at) {
    // The values are the two extremes of a byte and the two sides of the ASCII limit. In a size or
    // count they make it tiny or huge, and in text 0x80 and 0xff break the UTF-8.
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x7f}, uint8_t{0x80}, uint8_t{0xff}}) {
      Bytes changed = good;
      changed[at] = value;
      const AnnotationStreamContent content = ParseAnnotationStream(changed.data(), changed.size());
      size_t total = 0;
      for (const auto& a : content.annotations) total += a.key.size() + a.value.size();
      for (const auto& p : content.attachments) total += p.size();
      // Some changes leave a valid stream, for instance another letter in a value, so damage is
      // not demanded. What must hold either way is that the text returned is no longer than the
      // stream it came from.
      EXPECT_LE(total, changed.size()) << at;
    }
  }
}

TEST(AnnotationStream, Utf8IsCheckedWhole) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The limits are tried from both sides: \xf4\x8f\xbf\xbf is U+10FFFF, the last code point, and
  // \xf4\x90\x80\x80 would be the next one. Sequences cut short, a continuation byte on its own
  // and the five-byte form are refused too.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\x80", false},
      {"\xc3", false},
      {"\xc0\x80", false},          // overlong
      {"\xe0\x80\x80", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},
      {"\xe2\x82", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.valid, IsUtf8(c.text.data(), c.text.size())) << c.text;
}

}  // namespace
}  // namespace crash
