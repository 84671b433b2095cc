// One POST of an upload form over WinHTTP, with the system's proxy
// settings, bounded phases and the body streamed from the open dump file
// in chunks: a dump may be hundreds of MB, and the reporter's memory stays
// the size of one chunk.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reporter_settings.h"
#include "upload_form.h"

namespace crash {
namespace reporter {

constexpr DWORD kChunkBytes = 256 * 1024;
// Enough of the answer for the service's crash id or its complaint; what
// comes beyond is not read.
constexpr DWORD kMaxAnswerBytes = 4096;
// A redirect's target is kept to this many units for the log.
constexpr DWORD kMaxLocationUnits = 1024;
// The slowest upload a try allows for: the try's deadline grows by one
// second for each this many bytes of body.
constexpr uint64_t kSlowestSendBytesPerSecond = 64 * 1024;
// How long past its deadline an exchange may take to give up by itself
// before it is left behind.
constexpr DWORD kDeadlineGraceMs = 500;
constexpr wchar_t kUserAgent[] = L"crash_reporter/1.0";

// Owns a WinHTTP session, connection or request handle.
class InternetHandle {
 public:
  explicit InternetHandle(void* handle) : handle_(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle();
  void* Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  void* handle_;  // an HINTERNET
};

struct UploadAnswer {
  DWORD error = 0;           // 0 when the service answered
  const char* failed_step = "";  // the WinHTTP call that failed
  bool deadline_passed = false;  // the try's deadline ended it in failed_step
  DWORD status = 0;
  std::string body;          // at most kMaxAnswerBytes of it
  bool body_cut = false;     // the service sent more than that
  std::wstring location;     // a redirect's target (not followed)
  uint64_t body_bytes = 0;   // the request body's length on the wire
  bool gzip = false;         // whether it was sent compressed
};

// A further file of the body, sent from its start.
struct BodyFile {
  HANDLE file;
  uint64_t size;
};

// One deadline for a whole try (resolve, connect, send, the answer and its
// body): the phases' bounds together, and time to send `body_bytes` at the
// slowest rate allowed. A service that trickles holds a try no longer.
DWORD TryDeadlineMs(const HttpTimeouts& timeouts, uint64_t body_bytes);

// Called after every chunk with the body's bytes sent so far and in all.
using ProgressFn = std::function<void(uint64_t sent, uint64_t total)>;

// Sends `form` with the bytes of `file` (read from its start, `file_size`
// of them) between its head and tail to `url`; with `gzip`, the body
// compressed (Content-Encoding: gzip) unless that would save less than a
// twentieth of it. Its length is said up front, as
// services expect, so a compressed body is compressed once to learn it
// and again as it is sent: the memory stays the size of one chunk. All of
// it within TryDeadlineMs: the exchange runs on a thread of its own, as
// WinHTTP's calls cannot be cancelled under Wine (closing the handle does
// not end a blocked read), so one still going at the deadline is left
// behind, its progress no longer reported, and ends with the process.
// `more_files` go after the dump, one for each of the form's file_heads.
UploadAnswer PostForm(const std::wstring& url, const HttpTimeouts& timeouts,
                      const UploadForm& form, HANDLE file, uint64_t file_size,
                      const std::vector<BodyFile>& more_files, bool gzip,
                      const ProgressFn& progress);

// "HTTP 503", "no answer: WinHttpSendRequest failed, error 12029 (cannot
// connect)", "HTTP 302 (moved to ...; not followed)" and the like: one line
// for the log, the service's words in it escaped.
std::string DescribeAnswer(const UploadAnswer& answer);

}  // namespace reporter
}  // namespace crash
