// The filters a host may have set before the module, by crash_host's
// --prior-filter, for the tests of a crash that goes on without a dump: the
// filter the module replaced then decides, on either road.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash_host_protocol.h"
#include "crash_host_run.h"

namespace crash {
namespace test {

struct PriorFilterCase {
  const wchar_t* filter;
  bool host_filter_called;
};

constexpr PriorFilterCase kPriorFilterCases[] = {
    {L"none", false},  // the C runtime's own filter is the prior one
    {L"search", true},
    {L"execute", true},
};

// The host's own filter saw the access violation exactly when it had one.
inline void ExpectPriorFilterDecided(const CrashHostRun& run, const PriorFilterCase& c) {
  const auto codes = run.report.find(crash_host::kPriorFilterCode);
  if (!c.host_filter_called) {
    EXPECT_TRUE(codes == run.report.end());
    return;
  }
  ASSERT_TRUE(codes != run.report.end()) << "the host's filter was not called";
  EXPECT_EQ(std::vector<std::string>{"0xC0000005"}, codes->second);
}

}  // namespace test
}  // namespace crash
