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

// Fills `info` the way the runtime-error handlers do: zeroed, the three
// texts with "%s" cut to 127 units ("(null)" for null), line and type.
void FillAssertionInfo(AssertionInfo& info, const wchar_t* expression, const wchar_t* function,
                       const wchar_t* file, uint32_t line, uint32_t type);

// A record describes a runtime error when its type is set.
inline bool CarriesAssertion(const AssertionInfo& record) { return record.type != kAssertionNone; }

constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusNoncontinuableException = 0xC0000025;
constexpr uint32_t kStatusInvalidCrtParameter = 0xC0000417;

}  // namespace crash
