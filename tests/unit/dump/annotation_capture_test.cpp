// The annotation table's writers and the capture that reads it while they
// write: what the capture sees is a slot's old or new record whole.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dump/annotation_capture.h"
#include "dump/annotation_stream.h"
#include "records/annotation_table.h"

namespace crash {
namespace {

// A null value asks for removal, while "" stores a key with an empty value. The check keeps strlen
// away from the null pointer, which is passed on as it is.
bool Set(AnnotationTable& table, const std::string& key, const char* value) {
  return WriteAnnotation(table, key.data(), key.size(), value,
                         value != nullptr ? std::strlen(value) : 0);
}

bool Attach(AnnotationTable& table, const std::string& path) {
  return WriteAttachment(table, path.data(), path.size());
}

// The buffer has the largest size a stream can reach, so room never decides what a test sees. No
// bytes means no stream, which is returned as empty content: the parser would report an empty
// stream as damage.
AnnotationStreamContent Capture(const AnnotationTableSource& source) {
  std::vector<uint8_t> out(kMaxAnnotationStreamBytes);
  const size_t bytes = CaptureAnnotationStream(source, out.data(), out.size());
  if (bytes == 0) return AnnotationStreamContent();
  return ParseAnnotationStream(out.data(), bytes);
}

// Joins the annotations in stream order, so one comparison checks keys, values and slot order
// together. Damage and attachments do not show up here and need checks of their own.
std::string Keys(const AnnotationStreamContent& content) {
  std::string keys;
  for (const StreamAnnotation& a : content.annotations) keys += a.key + "=" + a.value + ";";
  return keys;
}

// The table is large: tests keep it off their stack.
std::unique_ptr<AnnotationTable> NewTable() {
  // The empty parentheses value-initialise the table, where leaving them out could leave plain
  // members with whatever the heap held.
  return std::unique_ptr<AnnotationTable>(new AnnotationTable());
}

TEST(AnnotationTable, SetReplaceRemoveAndReuseInSlotOrder) {
  auto table = NewTable();
  // The source reads the live table, so this one object serves for all captures below and each
  // sees the latest writes.
  LocalAnnotationTable source(*table);
  std::vector<uint8_t> out(kMaxAnnotationStreamBytes);
  EXPECT_EQ(0u, CaptureAnnotationStream(source, out.data(), out.size())) << "empty: no stream";

  ASSERT_TRUE(Set(*table, "user", "ada"));
  ASSERT_TRUE(Set(*table, "build", "1"));
  ASSERT_TRUE(Set(*table, "doc", "a.txt"));
  ASSERT_TRUE(Set(*table, "build", "2"));
  EXPECT_EQ("user=ada;build=2;doc=a.txt;", Keys(Capture(source)));
  // Removal frees slot 0 without moving the others. That is why "session" later appears first
  // although it was set after "build" and "doc".
  ASSERT_TRUE(Set(*table, "user", nullptr));
  ASSERT_TRUE(Set(*table, "absent", nullptr)) << "removing a missing key changes nothing";
  EXPECT_EQ("build=2;doc=a.txt;", Keys(Capture(source)));
  // A new key takes the first free slot.
  ASSERT_TRUE(Set(*table, "session", "s1"));
  EXPECT_EQ("session=s1;build=2;doc=a.txt;", Keys(Capture(source)));
  ASSERT_TRUE(Set(*table, "empty", ""));
  EXPECT_EQ("session=s1;build=2;doc=a.txt;empty=;", Keys(Capture(source)));
  // Five different keys were stored, but "session" took the slot "user" had left, so only four
  // slots were ever used.
  EXPECT_EQ(4, table->slots_used);
}

TEST(AnnotationTable, SixtyFourKeysAtMostButReplacingAndRemovingStillWork) {
  auto table = NewTable();
  for (size_t i = 0; i < kMaxAnnotations; ++i) {
    ASSERT_TRUE(Set(*table, "k" + std::to_string(i), "v")) << i;
  }
  // A full table refuses only new keys. Replacing finds the key's own slot, and a removal makes
  // room for exactly one other key, which then appears at the removed key's position.
  EXPECT_FALSE(Set(*table, "one-more", "v"));
  EXPECT_TRUE(Set(*table, "k7", "replaced"));
  EXPECT_TRUE(Set(*table, "k9", nullptr));
  EXPECT_TRUE(Set(*table, "one-more", "v")) << "into the slot k9 left";
  const AnnotationStreamContent content = Capture(LocalAnnotationTable(*table));
  EXPECT_EQ("", content.damage);
  ASSERT_EQ(kMaxAnnotations, content.annotations.size());
  EXPECT_EQ("replaced", content.annotations[7].value);
  EXPECT_EQ("one-more", content.annotations[9].key);
}

// Paths are compared without regard to case and the first spelling is kept. The log and f1 to f7
// fill the eight places, so "C:\F3" succeeds only because a path already there is looked for
// before the table is found full.
TEST(AnnotationTable, AttachmentsAreKeptOnceAndEightAtMost) {
  auto table = NewTable();
  ASSERT_TRUE(Attach(*table, "C:\\logs\\app.log"));
  ASSERT_TRUE(Attach(*table, "c:\\LOGS\\App.Log"));
  for (int i = 1; i < 8; ++i) ASSERT_TRUE(Attach(*table, "C:\\f" + std::to_string(i)));
  EXPECT_FALSE(Attach(*table, "C:\\ninth"));
  EXPECT_TRUE(Attach(*table, "C:\\F3")) << "already there";
  const AnnotationStreamContent content = Capture(LocalAnnotationTable(*table));
  ASSERT_EQ(8u, content.attachments.size());
  EXPECT_EQ("C:\\logs\\app.log", content.attachments[0]);
  EXPECT_EQ(0u, content.annotations.size());
}

TEST(AnnotationTable, AFrozenTableChangesNothingUntilThawed) {
  auto table = NewTable();
  ASSERT_TRUE(Set(*table, "user", "ada"));
  {
    // Freezes nest: two hold the table at once, and writes work again after both have ended. A
    // refused write returns false and leaves the old value readable.
    ScopedAnnotationFreeze outer(table.get());
    ScopedAnnotationFreeze inner(table.get());
    EXPECT_FALSE(Set(*table, "user", "bob"));
    EXPECT_FALSE(Set(*table, "new", "x"));
    EXPECT_FALSE(Attach(*table, "C:\\x"));
  }
  EXPECT_EQ("user=ada;", Keys(Capture(LocalAnnotationTable(*table))));
  EXPECT_TRUE(Set(*table, "user", "bob"));
  // A freeze of no table must be harmless both when it is made and when it ends.
  ScopedAnnotationFreeze none(nullptr);
}

// A writer that stopped half way (suspended, or killed with the process)
// has written only the record readers do not take.
TEST(AnnotationCapture, AWriterStoppedHalfWayLeavesTheOldValueWhole) {
  auto table = NewTable();
  ASSERT_TRUE(Set(*table, "user", "ada"));
  AnnotationSlot& slot = table->slots[0];
  // Each slot has two records and the low bit of published picks the one readers take. A writer
  // fills the other and advances published last. Here that last step is left out, as if the writer
  // had stopped before it.
  AnnotationRecord& half = slot.records[(slot.published + 1) & 1];
  half.key_bytes = 4;
  // A size this large would lead a reader far beyond the table if the unpublished record were ever
  // used.
  half.value_bytes = 0xffffffffu;
  std::memset(half.value, 'x', sizeof(half.value));
  EXPECT_EQ("user=ada;", Keys(Capture(LocalAnnotationTable(*table))));
}

// Runs `between` after a given read, as a writer on another thread could.
class InterleavedSource final : public AnnotationTableSource {
 public:
  InterleavedSource(const AnnotationTable& table, std::function<void(int read)> between)
      : local_(table), between_(std::move(between)) {}
  bool Read(size_t offset, void* out, size_t size) const override {
    // The bytes are copied before the hook runs, so a change made by the hook falls between this
    // read and the next. Reads are numbered from 0.
    const bool read = local_.Read(offset, out, size);
    between_(reads_++);
    return read;
  }

 private:
  LocalAnnotationTable local_;
  std::function<void(int)> between_;
  // Read is const in the interface, yet the count has to grow with each call.
  mutable int reads_ = 0;
};

TEST(AnnotationCapture, AValueReplacedWhileReadIsReadAgainWhole) {
  auto table = NewTable();
  ASSERT_TRUE(Set(*table, "user", "ada"));
  const std::string long_value(900, 'L');
  // Replaced right after each of the first reads of the slot: the capture
  // reads it again until it holds still.
  for (int replaced_after = 0; replaced_after < 5; ++replaced_after) {
    // An odd number of replacements ends on the long value, so each round starts again from "ada".
    ASSERT_TRUE(Set(*table, "user", "ada"));
    bool toggle = false;
    InterleavedSource source(*table, [&](int read) {
      // Read 0 is left alone, then 1 to 5 reads in a row are each followed by a replacement. The
      // values alternate between 900 and 3 bytes, so a mix of two records would show as a wrong
      // size or wrong letters.
      if (read >= 1 && read <= 1 + replaced_after) {
        toggle = !toggle;
        Set(*table, "user", toggle ? long_value.c_str() : "ada");
      }
    });
    const AnnotationStreamContent content = Capture(source);
    EXPECT_EQ("", content.damage);
    ASSERT_EQ(1u, content.annotations.size()) << replaced_after;
    const std::string& value = content.annotations[0].value;
    EXPECT_TRUE(value == "ada" || value == long_value) << value.size();
  }
}

// The value changes after every single read, so trying again never helps. The capture has to give
// up on this slot after a limited number of tries and still go on to the next one.
TEST(AnnotationCapture, ASlotThatNeverHoldsStillIsLeftOut) {
  auto table = NewTable();
  ASSERT_TRUE(Set(*table, "storm", "1"));
  ASSERT_TRUE(Set(*table, "calm", "2"));
  bool toggle = false;
  InterleavedSource source(*table, [&](int) {
    toggle = !toggle;
    Set(*table, "storm", toggle ? "1" : "22");
  });
  EXPECT_EQ("calm=2;", Keys(Capture(source)));
}

TEST(AnnotationCapture, AGarbageTableGivesOnlyWholeRecords) {
  // A fixed seed gives the same tables on each run, so a failing round can be repeated.
  std::mt19937 random(1234);
  for (int round = 0; round < 20; ++round) {
    auto table = NewTable();
    auto* bytes = reinterpret_cast<uint8_t*>(table.get());
    // Counts and sizes from small to huge, and text of any bytes.
    for (size_t i = 0; i < sizeof(AnnotationTable); i += 1 + random() % 64) {
      bytes[i] = static_cast<uint8_t>(random());
    }
    // Set after the random bytes, so the counts are known to range up to 79 slots and 11
    // attachments. Both go past the 64 and 8 the table can hold, and the capture must not follow
    // them there.
    table->slots_used = static_cast<LONG>(random() % 80);
    table->attachment_count = static_cast<LONG>(random() % 12);
    std::vector<uint8_t> out(kMaxAnnotationStreamBytes);
    const size_t size = CaptureAnnotationStream(LocalAnnotationTable(*table), out.data(), out.size());
    // No stream at all is a fair result for garbage. If there is one, the parser must accept it
    // whole.
    if (size != 0) {
      EXPECT_EQ("", ParseAnnotationStream(out.data(), size).damage) << round;
    }
  }
}

TEST(AnnotationCapture, ReadsStayWithinTheTable) {
  auto table = NewTable();
  LocalAnnotationTable source(*table);
  uint8_t byte = 0;
  EXPECT_TRUE(source.Read(sizeof(AnnotationTable) - 1, &byte, 1));
  EXPECT_FALSE(source.Read(sizeof(AnnotationTable), &byte, 1));
  // Even a read of no bytes is refused when it starts beyond the end.
  EXPECT_FALSE(source.Read(sizeof(AnnotationTable) + 8, &byte, 0));
  // Added in size_t, 8 and -4 wrap to 4, which looks like a spot inside the table. The bounds
  // check must not rely on that sum.
  EXPECT_FALSE(source.Read(8, &byte, static_cast<size_t>(-4)));
}

}  // namespace
}  // namespace crash
