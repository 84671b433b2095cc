// The callbacks around a dump.
#include "handler/dump_dispatch.h"

namespace crash {

// Wraps one dump road in two optional callbacks that share one argument: the request passes
// through the first, the road and the second in turn.
void DumpDispatch::SetCallbacks(BeforeDumpCallback before, AfterDumpCallback after,
                                void* argument) {
  before_ = before;
  after_ = after;
  argument_ = argument;
}

bool DumpDispatch::Dump(const DumpRequest& request) {
  // A veto skips both the road and the after-callback.
  if (before_ != nullptr && !before_(argument_, request.exception, request.assertion)) {
    return false;
  }
  bool outcome = road_.Dump(request);
  if (after_ != nullptr) {
    // Without a location the after-callback receives null for both texts.
    const wchar_t* dir = location_ != nullptr ? location_->dir_text() : nullptr;
    const wchar_t* id = location_ != nullptr ? location_->id_text() : nullptr;
    outcome = after_(dir, id, argument_, request.exception, request.assertion, outcome);
  }
  return outcome;
}

}  // namespace crash
