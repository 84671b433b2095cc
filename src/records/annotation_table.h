// The host's annotations and attachment paths as the module keeps them: a
// fixed table that a crash reads without any lock, in the own process or
// from another with ReadProcessMemory, while the host may be writing it.
//
// Each annotation slot holds two records and a publication count whose low
// bit names the record readers take. A writer fills the other record and
// then publishes it with one interlocked write, so a reader sees an old or
// a new value whole: it reads the count, the record, and the count again,
// and keeps the record only when the count did not move. An attachment is
// written once into its slot, and the count of attachments is published
// after it.
//
// While a dump is made the table is frozen: a writer that comes then
// changes nothing, so that a reader in another process, whose every read
// takes far longer than a write, still finds each slot holding still.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "records/annotation_rules.h"

namespace crash {

// One version of an annotation, as UTF-8. key_bytes 0: no annotation.
struct AnnotationRecord {
  uint32_t key_bytes;
  uint32_t value_bytes;
  char key[64];
  char value[3072];
};
static_assert(sizeof(AnnotationRecord) == 3144, "annotation table layout");
static_assert(offsetof(AnnotationRecord, key) == 8, "annotation table layout");
static_assert(offsetof(AnnotationRecord, value) == 72, "annotation table layout");
static_assert(sizeof(AnnotationRecord::key) >= kMaxAnnotationKeyBytes, "room for a key");
static_assert(sizeof(AnnotationRecord::value) >= kMaxAnnotationValueBytes, "room for a value");

struct AnnotationSlot {
  volatile LONG published;  // publications so far; the low bit names the record
  uint32_t reserved;
  AnnotationRecord records[2];
};
static_assert(sizeof(AnnotationSlot) == 8 + 2 * 3144, "annotation table layout");

struct AttachmentRecord {
  uint32_t path_bytes;
  char path[780];
};
static_assert(sizeof(AttachmentRecord) == 784, "annotation table layout");
static_assert(sizeof(AttachmentRecord::path) >= kMaxAttachmentPathBytes, "room for a path");

// All zero is an empty table, so a table with static storage needs no set-up
// and takes no room in the image.
struct AnnotationTable {
  volatile LONG slots_used;  // slots ever taken, in order: the rest were never written
  volatile LONG attachment_count;
  volatile LONG frozen;      // dumps under way
  uint32_t reserved;
  AnnotationSlot slots[kMaxAnnotations];
  AttachmentRecord attachments[kMaxAttachments];
};
static_assert(offsetof(AnnotationTable, slots) == 16, "annotation table layout");
static_assert(offsetof(AnnotationTable, attachments) == 16 + 64 * 6296, "annotation table layout");
static_assert(sizeof(AnnotationTable) == 16 + 64 * 6296 + 8 * 784, "annotation table layout");

// The writers' side. Writers take turns (the caller serialises them);
// readers never wait for them. The texts must already obey the rules.

// Sets, replaces or (`value` null) removes `key`. False, and nothing
// changed, when the table is frozen, or the key is new and all 64 slots
// are taken. Removing a key that is not there succeeds.
bool WriteAnnotation(AnnotationTable& table, const char* key, size_t key_bytes,
                     const char* value, size_t value_bytes);

// Adds a path once: a path already there (ASCII case ignored, as the file
// system does) succeeds without a second copy. False when 8 are there or
// the table is frozen.
bool WriteAttachment(AnnotationTable& table, const char* path, size_t path_bytes);

// Holds the table still for a scope: writers change nothing meanwhile.
// Nests, and takes no lock: a writer that was already under way finishes
// its one change, which a reader waits out. A null table is left alone.
class ScopedAnnotationFreeze {
 public:
  explicit ScopedAnnotationFreeze(AnnotationTable* table);
  ~ScopedAnnotationFreeze();
  ScopedAnnotationFreeze(const ScopedAnnotationFreeze&) = delete;
  ScopedAnnotationFreeze& operator=(const ScopedAnnotationFreeze&) = delete;

 private:
  AnnotationTable* table_;
};

}  // namespace crash
