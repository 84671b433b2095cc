// One road a dump request can take: the crash server, the module's own
// writer, the handler thread in front of it, the host's callbacks around
// either. Each is a DumpRoad, so that the handler composes them and a test
// can put its own in their place.
#pragma once

#include <windows.h>

#include "records/assertion_info.h"

namespace crash {

// One crash or runtime error to dump. `assertion` is null for a crash.
struct DumpRequest {
  EXCEPTION_POINTERS* exception = nullptr;
  const AssertionInfo* assertion = nullptr;
  DWORD requester_thread_id = 0;
  // Counted up by the road as the dump moves on (the writer's callbacks);
  // null when nobody watches.
  volatile LONG* progress = nullptr;
};

// Counts one step of progress when somebody watches.
inline void TickProgress(const DumpRequest& request) {
  if (request.progress != nullptr) InterlockedIncrement(request.progress);
}

class DumpRoad {
 public:
  virtual ~DumpRoad() = default;
  // True when the dump was made. Runs on the crash path: allocates nothing.
  virtual bool Dump(const DumpRequest& request) = 0;
};

}  // namespace crash
