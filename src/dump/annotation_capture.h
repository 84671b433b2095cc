// The annotation stream taken from an annotation table, the module's own or
// one in another process, while its host may be writing it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/annotation_table.h"

namespace crash {

// Where a table's bytes come from. `offset` and `size` are within the
// table; false when they cannot be read.
class AnnotationTableSource {
 public:
  virtual bool Read(size_t offset, void* out, size_t size) const = 0;

 protected:
  ~AnnotationTableSource() = default;
};

// A table of this process. Allocates nothing and takes no lock.
class LocalAnnotationTable final : public AnnotationTableSource {
 public:
  explicit LocalAnnotationTable(const AnnotationTable& table) : table_(table) {}
  bool Read(size_t offset, void* out, size_t size) const override;

 private:
  const AnnotationTable& table_;
};

// How often one slot is read again when a writer replaced it meanwhile; a
// slot that never holds still is left out.
constexpr int kSlotReadAttempts = 8;

// Composes the table's annotations, in slot order, and attachments into
// `out`; the stream's length, 0 when the table holds nothing (or nothing
// could be read). A record whose sizes are out of bounds is left out.
// Allocates nothing; uses about 4 KiB of stack.
size_t CaptureAnnotationStream(const AnnotationTableSource& source, uint8_t* out,
                               size_t capacity);

}  // namespace crash
