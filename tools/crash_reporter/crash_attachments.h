// What the host attached to its crash: the annotations and attachment paths
// of the dump's annotation stream, and the copies of the attached files
// that the reporter keeps beside the dump ("X.dmp.attachment1.app.log"),
// made at its first start for the dump so that a later delivery sends what
// was there at the crash. The copies are sidecars of the dump: they count
// towards the folder's limits and go with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "upload_form.h"

namespace crash {
namespace reporter {

// The most of one attached file that is sent: a longer file gives its end,
// where a log's last words are.
constexpr uint64_t kMaxAttachmentBytes = 4 * 1024 * 1024;
// The field that names each attachment sent cut to its last kMaxAttachmentBytes.
constexpr char kTruncatedField[] = "attachment_truncated";
constexpr wchar_t kAttachmentSidecarTag[] = L".attachment";

struct DumpAnnotations {
  std::vector<FormField> fields;           // the annotations, in the stream's order
  std::vector<std::wstring> attachments;   // the attached paths
  std::string damage;                      // empty for a whole stream (or none)
  std::string unreadable;                  // why the dump could not be read as one
  bool has_stream = false;
};

// The dump's annotation stream, read with the one parser; a dump that
// cannot be read as a minidump gives nothing and says why in `unreadable`.
DumpAnnotations ReadDumpAnnotations(const std::wstring& dump_path);

// "X.dmp.attachment2.app.log" for the second attachment, C:\logs\app.log,
// of X.dmp.
std::wstring AttachmentCopyName(const std::wstring& dump_name, size_t index,
                                const std::wstring& attached_path);

// Where the copy of a file of `size` bytes starts: its last
// kMaxAttachmentBytes.
uint64_t AttachmentCopyStart(uint64_t size);

// `fields` with `extra` added; an annotation of the dump replaces one of
// the same name given on the command line, which it came after.
std::vector<FormField> MergeFields(std::vector<FormField> fields,
                                   const std::vector<FormField>& extra);

struct CopyOutcome {
  bool copied = false;
  bool truncated = false;
  uint64_t original_size = 0;
  std::string problem;  // why it was not copied, for the log
};

// Copies the last kMaxAttachmentBytes of the file at `source` into a new
// file at `target`. Only a plain file is read (no folder, no link), and
// the target must not exist: nothing is overwritten.
CopyOutcome CopyAttachment(const std::wstring& source, const std::wstring& target);

}  // namespace reporter
}  // namespace crash
