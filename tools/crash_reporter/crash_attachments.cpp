/*
 * Reads what a crashed program attached to its dump and copies the attached files beside it.
 * ReadDumpAnnotations turns the dump's annotation stream into form fields and paths; MergeFields
 * joins such fields with others, AttachmentCopyName names each copy, and CopyAttachment makes it,
 * starting where AttachmentCopyStart says. Failures come back as text in the result, not as
 * exceptions or error codes.
 */
#include "crash_attachments.h"

#include <windows.h>

#include <vector>

#include "dump/annotation_stream.h"
#include "dump_reading.h"
#include "win/text.h"
#include "win/win.h"

namespace crash {
namespace reporter {
namespace {

constexpr DWORD kCopyChunkBytes = 256 * 1024;

std::string ErrorText(const char* what, DWORD error) {
  return std::string(what) + ", error " + std::to_string(error);
}

}  // namespace

DumpAnnotations ReadDumpAnnotations(const std::wstring& dump_path) {
  DumpAnnotations out;
  std::wstring error;
  std::optional<dump_reading::MinidumpFile> dump =
      dump_reading::MinidumpFile::Open(dump_path.c_str(), &error);
  if (!dump) {
    out.unreadable = Utf8(error);
    return out;
  }
  std::optional<std::vector<uint8_t>> stream = dump->Stream(kAnnotationStreamType);
  // A dump without the stream is no error: `has_stream` stays false and `unreadable` stays empty.
  if (!stream) return out;
  out.has_stream = true;
  const AnnotationStreamContent content = ParseAnnotationStream(stream->data(), stream->size());
  for (const StreamAnnotation& annotation : content.annotations) {
    out.fields.push_back({annotation.key, annotation.value});
  }
  for (const std::string& path : content.attachments) out.attachments.push_back(Wide(path));
  // Set beside whatever the parser gave, so a damaged stream can still yield fields and paths.
  out.damage = content.damage;
  return out;
}

std::wstring AttachmentCopyName(const std::wstring& dump_name, size_t index,
                                const std::wstring& attached_path) {
  // The index keeps apart two attachments that share a file name in different folders.
  return dump_name + kAttachmentSidecarTag + std::to_wstring(index) + L"." +
         FileNameOf(attached_path);
}

uint64_t AttachmentCopyStart(uint64_t size) {
  // A file of 5 MiB starts at 5,242,880 - 4,194,304 = 1,048,576; one of exactly the limit is taken
  // whole.
  return size > kMaxAttachmentBytes ? size - kMaxAttachmentBytes : 0;
}

std::vector<FormField> MergeFields(std::vector<FormField> fields,
                                   const std::vector<FormField>& extra) {
  for (const FormField& field : extra) {
    // Runs backwards so that an erase does not shift entries still to be looked at, and tests
    // before it decrements, so the unsigned index cannot wrap. Names repeated within `extra` are
    // all kept, since it is appended only afterwards.
    for (size_t i = fields.size(); i-- > 0;) {
      if (fields[i].name == field.name) fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  fields.insert(fields.end(), extra.begin(), extra.end());
  return fields;
}

CopyOutcome CopyAttachment(const std::wstring& source, const std::wstring& target) {
  CopyOutcome outcome;
  // Opened as itself, not as what a link names, and shared: the host's own
  // logger may still hold it.
  UniqueFile in(CreateFileW(source.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr));
  if (!in) {
    outcome.problem = ErrorText("cannot open it", GetLastError());
    return outcome;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(in.Get(), &info)) {
    outcome.problem = ErrorText("cannot read its attributes", GetLastError());
    return outcome;
  }
  // The attributes come from the open handle, so they describe the very file that is read, even if
  // the path is given to another one meanwhile.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    outcome.problem = "not a plain file";
    return outcome;
  }
  outcome.original_size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  LARGE_INTEGER start = {};
  start.QuadPart = static_cast<LONGLONG>(AttachmentCopyStart(outcome.original_size));
  if (!SetFilePointerEx(in.Get(), start, nullptr, FILE_BEGIN)) {
    outcome.problem = ErrorText("cannot seek in it", GetLastError());
    return outcome;
  }
  UniqueFile out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) {
    outcome.problem = ErrorText("cannot create its copy", GetLastError());
    return outcome;
  }
  std::vector<char> chunk(kCopyChunkBytes);
  // Fixed from the size seen at the start: a log that keeps growing does not prolong the copy. A
  // full 4 MiB takes 16 chunks when the reads come back whole.
  uint64_t left = outcome.original_size - static_cast<uint64_t>(start.QuadPart);
  while (left > 0) {
    const DWORD want = left < kCopyChunkBytes ? static_cast<DWORD>(left) : kCopyChunkBytes;
    DWORD read = 0;
    DWORD written = 0;
    if (!ReadFile(in.Get(), chunk.data(), want, &read, nullptr)) {
      outcome.problem = ErrorText("cannot read it", GetLastError());
      break;
    }
    // A file that shrank since: what there was is the copy.
    if (read == 0) break;
    if (!WriteFile(out.Get(), chunk.data(), read, &written, nullptr) || written != read) {
      outcome.problem = ErrorText("cannot write its copy", GetLastError());
      break;
    }
    left -= read;
  }
  // A half-written copy is not named in the dump's record, so it is never
  // sent; it stays a sidecar of the dump and goes with it.
  if (!outcome.problem.empty()) return outcome;
  outcome.copied = true;
  // Tells that the beginning was left out, not that the file shrank during the copy.
  outcome.truncated = start.QuadPart > 0;
  return outcome;
}

}  // namespace reporter
}  // namespace crash
