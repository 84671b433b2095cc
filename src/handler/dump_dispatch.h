// The host's own say before and after every dump, around the road that
// makes it.
#pragma once

#include "dump/dump_name.h"
#include "handler/dump_road.h"
#include "records/assertion_info.h"

namespace crash {

using BeforeDumpCallback = bool (*)(void* argument, EXCEPTION_POINTERS* exception,
                                    const AssertionInfo* assertion);
using AfterDumpCallback = bool (*)(const wchar_t* dump_dir, const wchar_t* dump_id,
                                   void* argument, EXCEPTION_POINTERS* exception,
                                   const AssertionInfo* assertion, bool succeeded);

class DumpDispatch final : public DumpRoad {
 public:
  // `location` names the dump to the after-callback; null names none (the
  // crash server names its dumps itself). Both outlive the dispatch.
  DumpDispatch(DumpRoad& road, const DumpLocation* location)
      : road_(road), location_(location) {}

  // Both may be null.
  void SetCallbacks(BeforeDumpCallback before, AfterDumpCallback after, void* argument);

  // A before-callback that answers false vetoes the dump; an after-callback
  // gives the final answer.
  bool Dump(const DumpRequest& request) override;

 private:
  DumpRoad& road_;
  const DumpLocation* location_;
  BeforeDumpCallback before_ = nullptr;
  AfterDumpCallback after_ = nullptr;
  void* argument_ = nullptr;
};

}  // namespace crash
