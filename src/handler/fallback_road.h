// The crash server's road with the module's own writer behind it: a dump
// the server could not take (it failed it, died, refused it, or the wait for
// it ran out) is written by the host itself rather than lost.
#pragma once

#include "handler/dump_road.h"

namespace crash {

class FallbackRoad final : public DumpRoad {
 public:
  // Both outlive the road.
  FallbackRoad(DumpRoad& first, DumpRoad& second) : first_(first), second_(second) {}
  bool Dump(const DumpRequest& request) override {
    return first_.Dump(request) || second_.Dump(request);
  }

 private:
  DumpRoad& first_;
  DumpRoad& second_;
};

}  // namespace crash
