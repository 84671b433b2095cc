// Sending a function's entry on to another and putting it back: calls
// through the entry reach the target while the jump is in place, and only
// the jump's own writer puts the bytes back.
#include "win/entry_redirect.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

#if defined(_MSC_VER)
#define ENTRY_TEST_FUNCTION __declspec(noinline)
#else
#define ENTRY_TEST_FUNCTION __attribute__((noinline, noipa))
#endif

// Bodies longer than the jump, which the optimiser can neither fold nor
// inline: each call goes through the function's entry.
volatile int sink = 0;
ENTRY_TEST_FUNCTION int Original() {
  sink = sink + 1;
  return 1;
}
ENTRY_TEST_FUNCTION int Target() {
  sink = sink + 2;
  return 2;
}
ENTRY_TEST_FUNCTION int Later() {
  sink = sink + 3;
  return 3;
}

int (*volatile call)() = Original;

void* Entry(int (*function)()) { return reinterpret_cast<void*>(function); }

TEST(EntryRedirect, CallsReachTheTargetUntilTheEntryIsPutBackAsItWas) {
  unsigned char before[crash::kEntryJumpSize];
  std::memcpy(before, Entry(Original), sizeof(before));
  {
    crash::EntryRedirect redirect;
    ASSERT_TRUE(redirect.Place(Entry(Original), Entry(Target)));
    EXPECT_TRUE(redirect.InPlace());
    EXPECT_EQ(2, call());
    EXPECT_FALSE(redirect.Place(Entry(Original), Entry(Later))) << "one entry per object";
    EXPECT_TRUE(redirect.PutBack());
    EXPECT_FALSE(redirect.InPlace());
    EXPECT_EQ(1, call());
    EXPECT_EQ(0, std::memcmp(before, Entry(Original), sizeof(before)));
    EXPECT_TRUE(redirect.PutBack()) << "putting back twice changes nothing";
    EXPECT_EQ(1, call());
  }
  EXPECT_EQ(1, call());
}

TEST(EntryRedirect, BytesWrittenOverTheJumpSinceAreLeftToTheirWriter) {
  crash::EntryRedirect first;
  ASSERT_TRUE(first.Place(Entry(Original), Entry(Target)));
  {
    crash::EntryRedirect second;
    ASSERT_TRUE(second.Place(Entry(Original), Entry(Later)));
    EXPECT_FALSE(first.InPlace());
    EXPECT_TRUE(first.PutBack()) << "the entry no longer jumps to the first target";
    EXPECT_EQ(3, call()) << "the second writer's jump stays";
  }
  // The second put back what it found: the first one's jump.
  EXPECT_TRUE(first.InPlace());
  EXPECT_EQ(2, call());
  EXPECT_TRUE(first.PutBack());
  EXPECT_EQ(1, call());
}

TEST(EntryRedirect, NothingIsPlacedWithoutAnEntryOrATarget) {
  crash::EntryRedirect redirect;
  EXPECT_FALSE(redirect.Place(nullptr, Entry(Target)));
  EXPECT_FALSE(redirect.Place(Entry(Original), nullptr));
  EXPECT_FALSE(redirect.InPlace());
  EXPECT_TRUE(redirect.PutBack());
  EXPECT_EQ(1, call());
}

}  // namespace
