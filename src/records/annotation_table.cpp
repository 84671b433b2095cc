// The writers' side of the annotation table.
#include "records/annotation_table.h"

#include <cstring>

namespace crash {
namespace {

const AnnotationRecord& Current(const AnnotationSlot& slot) {
  return slot.records[slot.published & 1];
}

bool SameKey(const AnnotationRecord& record, const char* key, size_t key_bytes) {
  return record.key_bytes == key_bytes && std::memcmp(record.key, key, key_bytes) == 0;
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SamePath(const AttachmentRecord& record, const char* path, size_t path_bytes) {
  if (record.path_bytes != path_bytes) return false;
  for (size_t i = 0; i < path_bytes; ++i) {
    if (FoldAscii(record.path[i]) != FoldAscii(path[i])) return false;
  }
  return true;
}

// Fills the record readers do not take, then hands it to them.
void Publish(AnnotationSlot& slot, const char* key, size_t key_bytes, const char* value,
             size_t value_bytes) {
  // Unsigned: the count may wrap, and only its low bit and its change count.
  const LONG next = static_cast<LONG>(static_cast<ULONG>(slot.published) + 1);
  AnnotationRecord& record = slot.records[next & 1];
  record.key_bytes = static_cast<uint32_t>(key_bytes);
  record.value_bytes = static_cast<uint32_t>(value_bytes);
  if (key_bytes != 0) std::memcpy(record.key, key, key_bytes);
  if (value_bytes != 0) std::memcpy(record.value, value, value_bytes);
  InterlockedExchange(&slot.published, next);
}

}  // namespace

bool WriteAnnotation(AnnotationTable& table, const char* key, size_t key_bytes,
                     const char* value, size_t value_bytes) {
  if (table.frozen != 0) return false;
  const LONG used = table.slots_used;
  AnnotationSlot* free_slot = nullptr;
  for (LONG i = 0; i < used; ++i) {
    AnnotationSlot& slot = table.slots[i];
    const AnnotationRecord& current = Current(slot);
    if (SameKey(current, key, key_bytes)) {
      if (value == nullptr) {
        Publish(slot, nullptr, 0, nullptr, 0);
      } else {
        Publish(slot, key, key_bytes, value, value_bytes);
      }
      return true;
    }
    if (current.key_bytes == 0 && free_slot == nullptr) free_slot = &slot;
  }
  if (value == nullptr) return true;
  if (free_slot == nullptr) {
    if (used == static_cast<LONG>(kMaxAnnotations)) return false;
    free_slot = &table.slots[used];
    // Published before the slot is written: a reader that sees the new
    // count before the record finds the slot empty.
    InterlockedExchange(&table.slots_used, used + 1);
  }
  Publish(*free_slot, key, key_bytes, value, value_bytes);
  return true;
}

bool WriteAttachment(AnnotationTable& table, const char* path, size_t path_bytes) {
  if (table.frozen != 0) return false;
  const LONG count = table.attachment_count;
  for (LONG i = 0; i < count; ++i) {
    if (SamePath(table.attachments[i], path, path_bytes)) return true;
  }
  if (count == static_cast<LONG>(kMaxAttachments)) return false;
  AttachmentRecord& record = table.attachments[count];
  record.path_bytes = static_cast<uint32_t>(path_bytes);
  std::memcpy(record.path, path, path_bytes);
  InterlockedExchange(&table.attachment_count, count + 1);
  return true;
}

ScopedAnnotationFreeze::ScopedAnnotationFreeze(AnnotationTable* table) : table_(table) {
  if (table_ != nullptr) InterlockedIncrement(&table_->frozen);
}

ScopedAnnotationFreeze::~ScopedAnnotationFreeze() {
  if (table_ != nullptr) InterlockedDecrement(&table_->frozen);
}

}  // namespace crash
