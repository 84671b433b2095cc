// Reading an annotation table that its host may be writing.
#include "dump/annotation_capture.h"

#include <cstring>

#include "dump/annotation_stream.h"

namespace crash {
namespace {

constexpr size_t kRecordTextOffset = offsetof(AnnotationRecord, key);

size_t SlotOffset(size_t index) {
  return offsetof(AnnotationTable, slots) + index * sizeof(AnnotationSlot);
}

size_t RecordOffset(size_t slot, uint32_t published) {
  return SlotOffset(slot) + offsetof(AnnotationSlot, records) +
         (published & 1) * sizeof(AnnotationRecord);
}

bool Read32(const AnnotationTableSource& source, size_t offset, uint32_t& value) {
  return source.Read(offset, &value, sizeof(value));
}

// One slot's record as it was published at one moment. False when it could
// not be read or is out of bounds; `record.key_bytes` 0 for an empty slot.
bool ReadSteadySlot(const AnnotationTableSource& source, size_t slot, AnnotationRecord& record) {
  const size_t count_offset = SlotOffset(slot) + offsetof(AnnotationSlot, published);
  for (int attempt = 0; attempt < kSlotReadAttempts; ++attempt) {
    uint32_t before = 0;
    if (!Read32(source, count_offset, before)) return false;
    const size_t at = RecordOffset(slot, before);
    if (!source.Read(at, &record, kRecordTextOffset)) return false;
    const bool in_bounds = record.key_bytes <= kMaxAnnotationKeyBytes &&
                           record.value_bytes <= kMaxAnnotationValueBytes;
    if (in_bounds && record.key_bytes != 0) {
      if (!source.Read(at + offsetof(AnnotationRecord, key), record.key, record.key_bytes) ||
          !source.Read(at + offsetof(AnnotationRecord, value), record.value,
                       record.value_bytes)) {
        return false;
      }
    }
    uint32_t after = 0;
    if (!Read32(source, count_offset, after)) return false;
    // Unchanged: no writer touched this record since `before` was read.
    if (after == before) return in_bounds;
  }
  return false;
}

}  // namespace

bool LocalAnnotationTable::Read(size_t offset, void* out, size_t size) const {
  if (offset > sizeof(AnnotationTable) || size > sizeof(AnnotationTable) - offset) return false;
  // The barriers keep the reads in their order around a writer's
  // interlocked publication.
  MemoryBarrier();
  std::memcpy(out, reinterpret_cast<const uint8_t*>(&table_) + offset, size);
  MemoryBarrier();
  return true;
}

size_t CaptureAnnotationStream(const AnnotationTableSource& source, uint8_t* out,
                               size_t capacity) {
  AnnotationStreamComposer composer(out, capacity);
  uint32_t slots_used = 0;
  if (Read32(source, offsetof(AnnotationTable, slots_used), slots_used)) {
    if (slots_used > kMaxAnnotations) slots_used = kMaxAnnotations;
    AnnotationRecord record;
    for (size_t slot = 0; slot < slots_used; ++slot) {
      if (!ReadSteadySlot(source, slot, record) || record.key_bytes == 0) continue;
      // A record that breaks the rules is refused by the composer.
      composer.AddAnnotation(record.key, record.key_bytes, record.value, record.value_bytes);
    }
  }
  uint32_t attachment_count = 0;
  if (Read32(source, offsetof(AnnotationTable, attachment_count), attachment_count)) {
    if (attachment_count > kMaxAttachments) attachment_count = kMaxAttachments;
    AttachmentRecord attachment;
    for (size_t i = 0; i < attachment_count; ++i) {
      const size_t at = offsetof(AnnotationTable, attachments) + i * sizeof(AttachmentRecord);
      if (!Read32(source, at, attachment.path_bytes) ||
          attachment.path_bytes > kMaxAttachmentPathBytes ||
          !source.Read(at + offsetof(AttachmentRecord, path), attachment.path,
                       attachment.path_bytes)) {
        continue;
      }
      composer.AddAttachment(attachment.path, attachment.path_bytes);
    }
  }
  return composer.size();
}

}  // namespace crash
