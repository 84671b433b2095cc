// A road that holds the host's annotation table still while the dump is
// made, so that the stream read from it (by the module's own writer or by
// the crash server from outside) sees every slot whole.
#pragma once

#include "handler/dump_road.h"
#include "records/annotation_table.h"

namespace crash {

class FrozenAnnotationsRoad final : public DumpRoad {
 public:
  // `road` outlives this one; `table` may be null (nothing to hold).
  FrozenAnnotationsRoad(DumpRoad& road, AnnotationTable* table) : road_(road), table_(table) {}
  bool Dump(const DumpRequest& request) override {
    ScopedAnnotationFreeze frozen(table_);
    return road_.Dump(request);
  }

 private:
  DumpRoad& road_;
  AnnotationTable* table_;
};

}  // namespace crash
