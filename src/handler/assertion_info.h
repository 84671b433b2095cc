// The description of a runtime error. It travels by address into the dump
// and to the crash server, which reads it from the host's memory, so its
// layout is a shared format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crash {

constexpr int kAssertionTextUnits = 128;

enum AssertionType : uint32_t {
  kAssertionNone = 0,
  kAssertionInvalidParameter = 1,
  kAssertionPureCall = 2,
};

struct AssertionInfo {
  wchar_t expression[kAssertionTextUnits];
  wchar_t function[kAssertionTextUnits];
  wchar_t file[kAssertionTextUnits];
  uint32_t line;
  uint32_t type;
};
static_assert(sizeof(AssertionInfo) == 776, "runtime-error record");
static_assert(offsetof(AssertionInfo, function) == 256, "runtime-error record");
static_assert(offsetof(AssertionInfo, file) == 512, "runtime-error record");
static_assert(offsetof(AssertionInfo, line) == 768, "runtime-error record");
static_assert(offsetof(AssertionInfo, type) == 772, "runtime-error record");

constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusNoncontinuableException = 0xC0000025;
constexpr uint32_t kStatusInvalidCrtParameter = 0xC0000417;

}  // namespace crash
