// SetCrashAnnotation and AddCrashAttachment: their rules, and the table they
// fill. Nothing here allocates: the texts are checked and converted on the
// caller's stack before the table is touched, so a bad pointer from the
// host faults before any writer holds the lock.
#include "module/annotations.h"

#include <cwchar>

#include "crash_module.h"
#include "win/srw_lock.h"
#include "win/text.h"

namespace crash {
namespace {

constexpr int kDone = 0;
constexpr int kRefused = -1;

// Zero-initialised static storage: no constructor has to run first, and the
// table takes no room in the image. The lock only makes writers take turns;
// a crash reads the table without it.
AnnotationTable module_annotations;
SRWLOCK module_annotations_writer = SRWLOCK_INIT;

}  // namespace

AnnotationTable& ModuleAnnotations() { return module_annotations; }

int SetModuleAnnotation(const wchar_t* key, const wchar_t* value) {
  if (key == nullptr) return kRefused;
  const size_t key_units = wcsnlen(key, kMaxAnnotationKeyUnits + 1);
  if (!IsAcceptedAnnotationKey(key, key_units)) return kRefused;
  char key_bytes[kMaxAnnotationKeyBytes];
  // Every accepted unit is ASCII.
  for (size_t i = 0; i < key_units; ++i) key_bytes[i] = static_cast<char>(key[i]);

  char value_bytes[kMaxAnnotationValueBytes];
  int value_length = 0;
  if (value != nullptr) {
    const size_t value_units = wcsnlen(value, kMaxAnnotationValueUnits + 1);
    if (value_units > kMaxAnnotationValueUnits) return kRefused;
    // Unpaired surrogates become U+FFFD, so this cannot fail for an
    // accepted length; the check only keeps the table safe if it did.
    value_length = Utf8Into(value, value_units, value_bytes, sizeof(value_bytes));
    if (value_length < 0) return kRefused;
  }
  ScopedExclusiveLock turn(module_annotations_writer);
  const bool written =
      WriteAnnotation(module_annotations, key_bytes, key_units, value != nullptr ? value_bytes : nullptr,
                      static_cast<size_t>(value_length));
  return written ? kDone : kRefused;
}

int AddModuleAttachment(const wchar_t* path) {
  if (path == nullptr) return kRefused;
  const size_t units = wcsnlen(path, kMaxAttachmentPathUnits + 1);
  if (units > kMaxAttachmentPathUnits || !HasDrivePathShape(path, units)) return kRefused;
  char path_bytes[kMaxAttachmentPathBytes];
  const int length = Utf8Into(path, units, path_bytes, sizeof(path_bytes));
  if (length < 0) return kRefused;
  ScopedExclusiveLock turn(module_annotations_writer);
  return WriteAttachment(module_annotations, path_bytes, static_cast<size_t>(length)) ? kDone
                                                                                      : kRefused;
}

}  // namespace crash

int __cdecl SetCrashAnnotation(const wchar_t* key, const wchar_t* value) {
  return crash::SetModuleAnnotation(key, value);
}

int __cdecl AddCrashAttachment(const wchar_t* path) { return crash::AddModuleAttachment(path); }
