// What every in-process crash test shares: the host's fixture and the
// recording bug reporter's count of runs.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "command_line_record.h"
#include "crash_host_protocol.h"
#include "crash_host_run.h"
#include "host_fixture.h"
#include "host_values.h"
#include "test_dump.h"
#include "test_files.h"

namespace crash {
namespace test {

// In-process: the module in the host dumps and starts the reporter, which
// counts its runs beside its records.
class InProcessTest : public CrashHostTest {
 protected:
  // How often the bug reporter ran during the runs of this test.
  size_t ReporterRuns() const {
    size_t runs = 0;
    const std::wstring suffix = kRunsSuffix;
    for (const std::wstring& name : ListFiles(scratch_.path())) {
      if (name.size() <= suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      runs += ReadWholeFile(scratch_.Child(name)).value_or("").size();
    }
    return runs;
  }
};

}  // namespace test
}  // namespace crash
