// The multipart/form-data body that crash-collection services take for a
// minidump: text parts first, then the dump as the file part. Composed as
// two texts around the file's bytes, so that the file itself is streamed
// and never held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reporter_settings.h"
#include "win/text.h"

namespace crash {
namespace reporter {

constexpr char kDumpContentType[] = "application/octet-stream";
constexpr size_t kBoundaryRandomBytes = 16;

// One text part, both texts in UTF-8.
struct FormField {
  std::string name;
  std::string value;
};

struct UploadForm {
  std::string content_type;  // the request's Content-Type header value
  std::string head;          // every text part and the file part's header
  // What comes before each further file's bytes: the end of the part before
  // and that file's part header.
  std::vector<std::string> file_heads;
  std::string tail;          // what follows the last file's bytes
  // `file_size`: the dump's; `more_bytes`: the further files' together.
  uint64_t BodyLength(uint64_t file_size, uint64_t more_bytes = 0) const {
    uint64_t length = head.size() + file_size + more_bytes + tail.size();
    for (const std::string& file_head : file_heads) length += file_head.size();
    return length;
  }
};

// Each character of `special` in `text` written as %XX (upper-case hex),
// and back: only those codes are decoded, anything else stays as it is.
std::string PercentEscape(const std::string& text, const char* special);
std::string PercentUnescape(const std::string& text, const char* special);

// A name or file name as it goes between the quotes of a
// Content-Disposition header: '"', CR and LF written as %22, %0D, %0A.
std::string EscapeDispositionText(const std::string& text);

// "crash_reporter-" and the random bytes in hex: dumps hold any bytes, so
// only a boundary nobody can foresee keeps clear of them.
std::string MakeBoundary(const uint8_t (&random)[kBoundaryRandomBytes]);

// `more_files`: the names of further file parts (each its part's name and
// file name), sent after the dump.
UploadForm ComposeUploadForm(const std::vector<FormField>& fields, const std::string& file_field,
                             const std::string& file_name, const std::string& boundary,
                             const std::vector<std::string>& more_files = {});

// product, version and pid, then each annotation in its order.
std::vector<FormField> DumpFormFields(const Settings& settings);

}  // namespace reporter
}  // namespace crash
