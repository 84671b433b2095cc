// The annotation stream's one composer and one parser.
#include "dump/annotation_stream.h"

#include <cstring>

namespace crash {
namespace {

// Composer's gate for one annotation. The length and null tests come before IsUtf8, which reads
// value_bytes bytes. A null value passes only with a length of 0, where IsUtf8 reads nothing.
bool IsValidAnnotation(const char* key, size_t key_bytes, const char* value,
                       size_t value_bytes) {
  return IsAcceptedAnnotationKey(key, key_bytes) && value_bytes <= kMaxAnnotationValueBytes &&
         (value_bytes == 0 || value != nullptr) && IsUtf8(value, value_bytes);
}

// Shared by the composer and ReadAttachment, so both refuse the same paths.
bool IsValidAttachment(const char* path, size_t path_bytes) {
  return path_bytes <= kMaxAttachmentPathBytes && HasDrivePathShape(path, path_bytes) &&
         IsUtf8(path, path_bytes);
}

// Reads the stream front to back; each read is checked against what is left.
class StreamReader {
 public:
  // Null data is treated as a stream of 0 bytes, so the first Read32 fails instead of reading
  // through the pointer.
  StreamReader(const void* data, size_t size)
      : at_(static_cast<const uint8_t*>(data)), left_(data != nullptr ? size : 0) {}
  size_t left() const { return left_; }
  // Assembles the value byte by byte, which needs no alignment: 2c 01 00 00 gives 300. On failure
  // neither the position nor `value` changes.
  bool Read32(uint32_t& value) {
    if (left_ < 4) return false;
    value = static_cast<uint32_t>(at_[0]) | static_cast<uint32_t>(at_[1]) << 8 |
            static_cast<uint32_t>(at_[2]) << 16 | static_cast<uint32_t>(at_[3]) << 24;
    Skip(4);
    return true;
  }
  // The length is compared with what is left before anything is copied. A length of 0 succeeds and
  // gives an empty text.
  bool ReadText(uint32_t bytes, std::string& text) {
    if (left_ < bytes) return false;
    text.assign(reinterpret_cast<const char*>(at_), bytes);
    Skip(bytes);
    return true;
  }

 private:
  // Callers must have checked that `bytes` are left; otherwise left_ would wrap round to a huge
  // size.
  void Skip(size_t bytes) {
    at_ += bytes;
    left_ -= bytes;
  }
  const uint8_t* at_;
  size_t left_;
};

// Indexes count from 0, each kind separately, as in "annotation 0 repeats an earlier key".
std::string Numbered(const char* what, size_t index, const char* problem) {
  return std::string(what) + " " + std::to_string(index) + " " + problem;
}

// Reads one record at the reader's position. `content` supplies the keys already accepted. On
// failure `out` may be half filled, so the caller must drop it.
bool ReadAnnotation(StreamReader& reader, size_t index, const AnnotationStreamContent& content,
                    StreamAnnotation& out, std::string& damage) {
  uint32_t key_bytes = 0;
  uint32_t value_bytes = 0;
  if (!reader.Read32(key_bytes) || !reader.Read32(value_bytes)) {
    damage = Numbered("annotation", index, "is cut in its sizes");
    return false;
  }
  // Both sizes are held to their limits before ReadText, so a damaged size can't cause a large
  // allocation. A key must have at least one byte, while a value may be empty.
  if (key_bytes == 0 || key_bytes > kMaxAnnotationKeyBytes) {
    damage = Numbered("annotation", index, "has a key of ") + std::to_string(key_bytes) +
             " bytes";
    return false;
  }
  if (value_bytes > kMaxAnnotationValueBytes) {
    damage = Numbered("annotation", index, "has a value of ") + std::to_string(value_bytes) +
             " bytes";
    return false;
  }
  if (!reader.ReadText(key_bytes, out.key) || !reader.ReadText(value_bytes, out.value)) {
    damage = Numbered("annotation", index, "runs past the stream's end");
    return false;
  }
  if (!IsAcceptedAnnotationKey(out.key.data(), out.key.size())) {
    damage = Numbered("annotation", index, "has a key that is reserved or not only letters, "
                                            "digits, '_', '-' and '.'");
    return false;
  }
  // The comparison is exact, so "Build" and "build" count as two keys. The scan stays short
  // because the caller has already capped the annotation count.
  for (const StreamAnnotation& earlier : content.annotations) {
    if (earlier.key == out.key) {
      damage = Numbered("annotation", index, "repeats an earlier key");
      return false;
    }
  }
  if (!IsUtf8(out.value.data(), out.value.size())) {
    damage = Numbered("annotation", index, "has a value that is not UTF-8");
    return false;
  }
  return true;
}

bool ReadAttachment(StreamReader& reader, size_t index, std::string& out, std::string& damage) {
  uint32_t path_bytes = 0;
  if (!reader.Read32(path_bytes)) {
    damage = Numbered("attachment", index, "is cut in its size");
    return false;
  }
  if (path_bytes > kMaxAttachmentPathBytes) {
    damage = Numbered("attachment", index, "has a path of ") + std::to_string(path_bytes) +
             " bytes";
    return false;
  }
  if (!reader.ReadText(path_bytes, out)) {
    damage = Numbered("attachment", index, "runs past the stream's end");
    return false;
  }
  if (!IsValidAttachment(out.data(), out.size())) {
    damage = Numbered("attachment", index, "is not an absolute drive path in UTF-8");
    return false;
  }
  return true;
}

}  // namespace

// A null buffer gets capacity 0, so Fits refuses every record and nothing is written through it.
AnnotationStreamComposer::AnnotationStreamComposer(uint8_t* out, size_t capacity)
    : out_(out), capacity_(out != nullptr ? capacity : 0) {}

bool AnnotationStreamComposer::AddAnnotation(const char* key, size_t key_bytes,
                                             const char* value, size_t value_bytes) {
  // Records carry no tag and are told apart only by the header's counts. An annotation written
  // after an attachment would therefore be parsed as an attachment.
  if (attachment_count_ != 0 || annotation_count_ == kMaxAnnotations) return false;
  if (!IsValidAnnotation(key, key_bytes, value, value_bytes) || HasKey(key, key_bytes)) {
    return false;
  }
  // The first record also pays for the header. Key "build" with value "1.0.0+3f2c1a" needs 12 + 8
  // + 5 + 12 = 37 bytes; a later record adds only its own 8 plus its texts.
  const size_t header = used_ == 0 ? kAnnotationStreamHeaderBytes : 0;
  // The whole record is measured before the first Put, since Put32 and PutBytes check nothing. A
  // refusal thus leaves the stream as it was.
  if (!Fits(header + kAnnotationRecordHeaderBytes + key_bytes + value_bytes)) return false;
  // Skips over the header's place; PutCounts fills it once the record is written.
  if (header != 0) used_ = kAnnotationStreamHeaderBytes;
  Put32(static_cast<uint32_t>(key_bytes));
  Put32(static_cast<uint32_t>(value_bytes));
  PutBytes(key, key_bytes);
  PutBytes(value, value_bytes);
  ++annotation_count_;
  PutCounts();
  return true;
}

// Works as the first record too, giving a stream with no annotations. Once it succeeds,
// AddAnnotation refuses everything. Repeated paths are not looked for here.
bool AnnotationStreamComposer::AddAttachment(const char* path, size_t path_bytes) {
  if (attachment_count_ == kMaxAttachments) return false;
  if (!IsValidAttachment(path, path_bytes)) return false;
  const size_t header = used_ == 0 ? kAnnotationStreamHeaderBytes : 0;
  if (!Fits(header + kAttachmentRecordHeaderBytes + path_bytes)) return false;
  if (header != 0) used_ = kAnnotationStreamHeaderBytes;
  Put32(static_cast<uint32_t>(path_bytes));
  PutBytes(path, path_bytes);
  ++attachment_count_;
  PutCounts();
  return true;
}

size_t AnnotationStreamComposer::size() const { return used_; }

// A table read while the host changes it can show one key in two places
// (removed from one slot, set again in another): the stream keeps the first.
bool AnnotationStreamComposer::HasKey(const char* key, size_t key_bytes) const {
  // Annotations start right after the header with no attachment among them, so stepping by the
  // stored sizes reaches each one. With none written the loop doesn't run and `out_` isn't read.
  size_t at = kAnnotationStreamHeaderBytes;
  for (uint32_t i = 0; i < annotation_count_; ++i) {
    const uint32_t record_key = Get32(at);
    const uint32_t record_value = Get32(at + 4);
    at += kAnnotationRecordHeaderBytes;
    // Lengths are compared first, so "build" doesn't match "build2".
    if (record_key == key_bytes && std::memcmp(out_ + at, key, key_bytes) == 0) return true;
    at += record_key + record_value;
  }
  return false;
}

uint32_t AnnotationStreamComposer::Get32(size_t at) const {
  return static_cast<uint32_t>(out_[at]) | static_cast<uint32_t>(out_[at + 1]) << 8 |
         static_cast<uint32_t>(out_[at + 2]) << 16 | static_cast<uint32_t>(out_[at + 3]) << 24;
}

// Low byte first, matching Get32 and the parser: 300 becomes 2c 01 00 00. Advances used_.
void AnnotationStreamComposer::Put32(uint32_t value) {
  for (int i = 0; i < 4; ++i) out_[used_++] = static_cast<uint8_t>(value >> (8 * i));
}

void AnnotationStreamComposer::PutBytes(const char* bytes, size_t count) {
  // An empty value may come with a null pointer, which must not reach memcpy.
  if (count != 0) std::memcpy(out_ + used_, bytes, count);
  used_ += count;
}

// The header is written last each time, so the stream is whole after every
// record.
void AnnotationStreamComposer::PutCounts() {
  // Put32 writes at used_, so it is moved to the front and then restored: 37, 0, 12, 37. Without
  // the restore the next record would overwrite this one.
  const size_t end = used_;
  used_ = 0;
  Put32(kAnnotationStreamVersion);
  Put32(annotation_count_);
  Put32(attachment_count_);
  used_ = end;
}

// Stops at the first damage and returns it with the records accepted so far.
AnnotationStreamContent ParseAnnotationStream(const void* data, size_t size) {
  AnnotationStreamContent content;
  StreamReader reader(data, size);
  uint32_t version = 0;
  uint32_t annotation_count = 0;
  uint32_t attachment_count = 0;
  if (!reader.Read32(version) || !reader.Read32(annotation_count) ||
      !reader.Read32(attachment_count)) {
    content.damage = "the stream is shorter than its header (" + std::to_string(size) +
                     " bytes)";
    return content;
  }
  if (version != kAnnotationStreamVersion) {
    content.damage = "the stream has version " + std::to_string(version) + ", not 1";
    return content;
  }
  // Checked before the loops, so a false count can't drive them or grow the vectors past the
  // limits.
  if (annotation_count > kMaxAnnotations || attachment_count > kMaxAttachments) {
    content.damage = "the stream counts " + std::to_string(annotation_count) +
                     " annotations and " + std::to_string(attachment_count) +
                     " attachments, more than 64 and 8";
    return content;
  }
  for (uint32_t i = 0; i < annotation_count; ++i) {
    StreamAnnotation annotation;
    if (!ReadAnnotation(reader, i, content, annotation, content.damage)) return content;
    content.annotations.push_back(std::move(annotation));
  }
  for (uint32_t i = 0; i < attachment_count; ++i) {
    std::string path;
    if (!ReadAttachment(reader, i, path, content.damage)) return content;
    content.attachments.push_back(std::move(path));
  }
  // Every record was sound here, so all of them are kept although the stream is reported as
  // damaged.
  if (reader.left() != 0) {
    content.damage = std::to_string(reader.left()) + " bytes follow the last record";
  }
  return content;
}

bool IsUtf8(const char* text, size_t bytes) {
  const auto* at = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < bytes) {
    const uint8_t lead = at[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The sequence's length, the lead's bits of the scalar, and the least
    // scalar that needs that length (anything less is an overlong form).
    size_t length = 4;
    // Starts from the four-byte form; the last branch below rejects leads that don't fit it, such
    // as a stray continuation byte 0x80.
    uint32_t scalar = lead & 0x07;
    uint32_t least = 0x10000;
    if ((lead & 0xe0) == 0xc0) {
      length = 2;
      scalar = lead & 0x1f;
      least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      scalar = lead & 0x0f;
      least = 0x800;
    } else if ((lead & 0xf8) != 0xf0) {
      return false;
    }
    // A sequence cut by the end of the text is refused before its missing bytes are read.
    if (bytes - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((at[i + k] & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
      scalar = scalar << 6 | (at[i + k] & 0x3f);
    }
    // Refuses c0 80 (0, overlong), ed a0 80 (0xd800, a surrogate) and f4 90 80 80 (0x110000,
    // beyond the last scalar).
    if (scalar < least || scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace crash
