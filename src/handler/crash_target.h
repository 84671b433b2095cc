// What the entries into the module (the filter, the runtime hooks, an
// abort) see of an installed handler: the handler stack holds these, so
// that the entries need nothing of how a handler is made.
#pragma once

#include <windows.h>

#include "records/assertion_info.h"

namespace crash {

class CrashTarget {
 public:
  // The road of a crash or runtime error on the thread it happened on.
  // True when the dump was made.
  virtual bool RequestDump(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion) = 0;
  // Breakpoints and single steps are dumped too when set.
  virtual bool dump_debug_events() const = 0;
  // The filter installed before this handler's, called when no dump is made.
  virtual LPTOP_LEVEL_EXCEPTION_FILTER prior_exception_filter() const = 0;

 protected:
  ~CrashTarget() = default;
};

}  // namespace crash
