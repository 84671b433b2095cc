// The annotation stream: the host's annotations and attachment paths as one
// user stream of the dump, the same from both roads.
//
// Little-endian, packed, no padding:
//   uint32 version (1), uint32 annotation_count, uint32 attachment_count,
//   annotation_count x { uint32 key_bytes, uint32 value_bytes, key, value },
//   attachment_count x { uint32 path_bytes, path },
// every text UTF-8 without a terminator. A host that set nothing gets no
// stream at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dump/dump_format.h"
#include "records/annotation_rules.h"

namespace crash {

constexpr uint32_t kAnnotationStreamVersion = 1;
constexpr size_t kAnnotationStreamHeaderBytes = 12;
constexpr size_t kAnnotationRecordHeaderBytes = 8;
constexpr size_t kAttachmentRecordHeaderBytes = 4;
// The largest stream the module's table can give.
constexpr size_t kMaxAnnotationStreamBytes =
    kAnnotationStreamHeaderBytes +
    kMaxAnnotations *
        (kAnnotationRecordHeaderBytes + kMaxAnnotationKeyBytes + kMaxAnnotationValueBytes) +
    kMaxAttachments * (kAttachmentRecordHeaderBytes + kMaxAttachmentPathBytes);

// Writes a stream into storage of the caller's, allocating nothing, so that
// it can run on the crash path: annotations first, then attachments.
class AnnotationStreamComposer {
 public:
  AnnotationStreamComposer(uint8_t* out, size_t capacity);
  AnnotationStreamComposer(const AnnotationStreamComposer&) = delete;
  AnnotationStreamComposer& operator=(const AnnotationStreamComposer&) = delete;

  // False, and nothing written, when the record breaks the stream's rules
  // (see ParseAnnotationStream), repeats a key already written, does not
  // fit, or an annotation follows an attachment.
  bool AddAnnotation(const char* key, size_t key_bytes, const char* value, size_t value_bytes);
  bool AddAttachment(const char* path, size_t path_bytes);

  // The stream's length in `out`: 0 while nothing was added, since such a
  // host gets no stream.
  size_t size() const;

 private:
  bool Fits(size_t bytes) const { return capacity_ - used_ >= bytes; }
  bool HasKey(const char* key, size_t key_bytes) const;
  uint32_t Get32(size_t at) const;
  void Put32(uint32_t value);
  void PutBytes(const char* bytes, size_t count);
  void PutCounts();

  uint8_t* out_;
  size_t capacity_;
  size_t used_ = 0;
  uint32_t annotation_count_ = 0;
  uint32_t attachment_count_ = 0;
};

struct StreamAnnotation {
  std::string key;
  std::string value;
};

struct AnnotationStreamContent {
  std::vector<StreamAnnotation> annotations;  // in the stream's order
  std::vector<std::string> attachments;
  // Empty for a whole stream; otherwise what is wrong, and the records
  // above are those read before it.
  std::string damage;
};

// Reads a stream that may be hostile: every count and size is checked
// against the stream's length before it is used. Beyond the layout, a
// record is damage when it breaks the rules the module applies: more than
// 64 annotations or 8 attachments, a key of other than 1 to 63 letters,
// digits, '_', '-', '.' or a reserved one, a key given twice, a value or
// path longer than its limit or not UTF-8, a path that is not an absolute
// drive path, or bytes after the last record.
AnnotationStreamContent ParseAnnotationStream(const void* data, size_t size);

// Whole, shortest-form UTF-8 of scalar values (no surrogates).
bool IsUtf8(const char* text, size_t bytes);

}  // namespace crash
