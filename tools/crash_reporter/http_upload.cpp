#include "http_upload.h"

#include <winhttp.h>
#include <winsock2.h>

#include <memory>
#include <vector>

#include "gzip_stream.h"
#include "win/text.h"
#include "win/win.h"

namespace crash {
namespace reporter {
namespace {

UploadAnswer Failed(const char* step, DWORD error) {
  UploadAnswer answer;
  answer.failed_step = step;
  answer.error = error == 0 ? ERROR_GEN_FAILURE : error;
  return answer;
}

// A compressed body must save at least this share (1/N) of the plain one.
constexpr uint64_t kMinGzipSavingShare = 20;
// How much of the body the first pass compresses before it judges whether
// the rest is worth it: a dump that does not shrink over its first 8 MiB
// (memory already compressed, or encrypted) goes plain at once.
constexpr uint64_t kGzipSampleBytes = 8 * 1024 * 1024;

bool SavesEnough(uint64_t plain, uint64_t packed) {
  return packed < plain - plain / kMinGzipSavingShare;
}

struct StreamFailure {
  const char* step = "";
  DWORD error = 0;
};

// What the exchange's thread and the waiting one share. The waiting one
// may leave before the exchange ends, so the exchange holds its own copy of
// everything it uses, and progress is reported only while it is awaited.
class Exchange {
 public:
  Exchange(const std::wstring& url, const HttpTimeouts& timeouts, const UploadForm& form,
           uint64_t file_size, const std::vector<uint64_t>& more_sizes, bool gzip,
           const ProgressFn& progress, DWORD deadline_ms)
      : url_(url), timeouts_(timeouts), form_(form), file_size_(file_size),
        more_sizes_(more_sizes), gzip_(gzip),
        progress_(progress),
        start_(GetTickCount()), deadline_ms_(deadline_ms),
        done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool Ready() const {
    if (!done_ || !file_ || more_files_.size() != more_sizes_.size()) return false;
    for (const UniqueHandle& more : more_files_) {
      if (!more) return false;
    }
    return true;
  }
  UniqueHandle& file() { return file_; }
  std::vector<UniqueHandle>& more_files() { return more_files_; }
  HANDLE done() const { return done_.Get(); }

  // Runs on the exchange's thread.
  UploadAnswer Run();
  void Finish(UploadAnswer answer) {
    ScopedLock<CriticalSection> hold(lock_);
    answer_ = std::move(answer);
    SetEvent(done_.Get());
  }

  // Called by the waiting thread.
  UploadAnswer Answer() {
    ScopedLock<CriticalSection> hold(lock_);
    return answer_;
  }
  // The answer as far as it came: once its status is in, that counts.
  UploadAnswer Abandon() {
    ScopedLock<CriticalSection> hold(lock_);
    abandoned_ = true;
    if (heard_.status != 0) {
      heard_.body_cut = true;
      return heard_;
    }
    UploadAnswer answer = Failed(step_, ERROR_WINHTTP_TIMEOUT);
    answer.deadline_passed = true;
    return answer;
  }

 private:
  DWORD RemainingMs() const {
    const DWORD spent = GetTickCount() - start_;
    return spent >= deadline_ms_ ? 0 : deadline_ms_ - spent;
  }
  // Enters the next step with no phase bound beyond what is left of the
  // try; false once nothing is left.
  bool Step(HINTERNET request, const char* step);
  void Heard(const UploadAnswer& answer) {
    ScopedLock<CriticalSection> hold(lock_);
    heard_ = answer;
  }
  void Progress(uint64_t sent, uint64_t total) {
    ScopedLock<CriticalSection> hold(lock_);
    if (!abandoned_ && progress_) progress_(sent, total);
  }
  bool WriteAll(HINTERNET request, const char* data, DWORD size);
  bool StreamBody(const ByteSink& write, const char* write_step, bool report,
                  StreamFailure& failure);
  uint64_t PlainLength() const;
  UploadAnswer ReadAnswer(HINTERNET request);

  const std::wstring url_;
  const HttpTimeouts timeouts_;
  const UploadForm form_;
  const uint64_t file_size_;
  const std::vector<uint64_t> more_sizes_;
  bool gzip_;
  const ProgressFn progress_;
  const DWORD start_;
  const DWORD deadline_ms_;
  UniqueHandle file_;
  std::vector<UniqueHandle> more_files_;  // the further files' own handles
  UniqueHandle done_;
  CriticalSection lock_;
  bool abandoned_ = false;     // under lock_
  const char* step_ = "WinHttpOpen";  // under lock_
  UploadAnswer answer_;        // under lock_
  UploadAnswer heard_;         // under lock_: the answer so far
};

DWORD Bounded(DWORD phase_ms, DWORD remaining_ms) {
  return phase_ms < remaining_ms ? phase_ms : remaining_ms;
}

bool Exchange::Step(HINTERNET request, const char* step) {
  {
    ScopedLock<CriticalSection> hold(lock_);
    step_ = step;
  }
  const DWORD remaining = RemainingMs();
  if (remaining == 0) return false;
  WinHttpSetTimeouts(request, static_cast<int>(Bounded(timeouts_.resolve_ms, remaining)),
                     static_cast<int>(Bounded(timeouts_.connect_ms, remaining)),
                     static_cast<int>(Bounded(timeouts_.send_ms, remaining)),
                     static_cast<int>(Bounded(timeouts_.receive_ms, remaining)));
  // The wait for the answer's headers has a bound of its own, which
  // WinHttpSetTimeouts leaves unbounded under Wine.
  DWORD answer_ms = Bounded(timeouts_.receive_ms, remaining);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answer_ms,
                   sizeof(answer_ms));
  return true;
}

bool Exchange::WriteAll(HINTERNET request, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!Step(request, "WinHttpWriteData")) {
      SetLastError(ERROR_WINHTTP_TIMEOUT);
      return false;
    }
    if (!WinHttpWriteData(request, data, size, &written) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

uint64_t Exchange::PlainLength() const {
  uint64_t more = 0;
  for (uint64_t size : more_sizes_) more += size;
  return form_.BodyLength(file_size_, more);
}

// Hands the body (head, the dump's bytes, each further file after its
// head, tail) to `write` in pieces, with progress after each (`report`),
// counted in the body's plain bytes. The files are read at explicit
// offsets: the handles are duplicates of the caller's, whose file
// positions an exchange left behind must not move.
bool Exchange::StreamBody(const ByteSink& write, const char* write_step, bool report,
                          StreamFailure& failure) {
  const uint64_t total = PlainLength();
  auto failed = [&](const char* step, DWORD error) {
    failure = {step, error};
    return false;
  };
  uint64_t sent = 0;
  auto text = [&](const std::string& piece) {
    if (!write(piece.data(), piece.size())) return failed(write_step, GetLastError());
    sent += piece.size();
    return true;
  };
  std::vector<char> chunk(kChunkBytes);
  auto bytes_of = [&](HANDLE file, uint64_t size) {
    uint64_t offset = 0;
    while (offset < size) {
      const uint64_t left = size - offset;
      const DWORD want = left < kChunkBytes ? static_cast<DWORD>(left) : kChunkBytes;
      OVERLAPPED at = {};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD read = 0;
      if (!ReadFile(file, chunk.data(), want, &read, &at)) {
        return failed("ReadFile", GetLastError());
      }
      if (read == 0) return failed("ReadFile", ERROR_HANDLE_EOF);
      if (!write(chunk.data(), read)) return failed(write_step, GetLastError());
      offset += read;
      sent += read;
      if (report) Progress(sent, total);
    }
    return true;
  };
  if (!text(form_.head) || !bytes_of(file_.Get(), file_size_)) return false;
  for (size_t i = 0; i < more_files_.size() && i < form_.file_heads.size(); ++i) {
    if (!text(form_.file_heads[i]) || !bytes_of(more_files_[i].Get(), more_sizes_[i])) {
      return false;
    }
  }
  return text(form_.tail);
}

// The status, a redirect's target and the first kMaxAnswerBytes of the
// body; the rest is not read: a service that sends more, or trickles it,
// holds nobody.
UploadAnswer Exchange::ReadAnswer(HINTERNET request) {
  UploadAnswer answer;
  DWORD status_size = sizeof(answer.status);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &answer.status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return Failed("WinHttpQueryHeaders", GetLastError());
  }
  if (answer.status >= 300 && answer.status < 400) {
    std::wstring location(kMaxLocationUnits, L'\0');
    DWORD location_size = kMaxLocationUnits * sizeof(wchar_t);
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                            &location[0], &location_size, WINHTTP_NO_HEADER_INDEX)) {
      location.resize(location_size / sizeof(wchar_t));
      answer.location = location;
    }
  }
  Heard(answer);
  char buffer[1024];
  while (answer.body.size() < kMaxAnswerBytes) {
    // Only what has come is read, so a trickle is read as it comes and the
    // deadline is looked at between the pieces.
    DWORD available = 0;
    if (!Step(request, "WinHttpQueryDataAvailable")) break;
    if (!WinHttpQueryDataAvailable(request, &available) || available == 0) return answer;
    const DWORD room = kMaxAnswerBytes - static_cast<DWORD>(answer.body.size());
    DWORD want = room < sizeof(buffer) ? room : static_cast<DWORD>(sizeof(buffer));
    if (available < want) want = available;
    DWORD read = 0;
    if (!Step(request, "WinHttpReadData")) break;
    if (!WinHttpReadData(request, buffer, want, &read) || read == 0) return answer;
    answer.body.append(buffer, read);
    Heard(answer);
  }
  // Cut by the size or by the deadline: the status came, and counts.
  answer.body_cut = true;
  return answer;
}

// The system's proxy settings; before Windows 8.1 the automatic kind is
// unknown and the configured default is taken.
HINTERNET OpenSession() {
  HINTERNET session = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session != nullptr) return session;
  return WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, 0);
}

const char* ErrorMeaning(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine's WinHTTP gives for a send that timed out
      return "timed out";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connection broken";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "name not resolved";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "not an HTTP answer";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "TLS failure";
    case ERROR_HANDLE_EOF:
      return "the dump ended early";
    default:
      return "";
  }
}

UploadAnswer Exchange::Run() {
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url_.c_str(), 0, 0, &parts)) return Failed("WinHttpCrackUrl", GetLastError());
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  StreamFailure failure;
  uint64_t total = PlainLength();
  if (gzip_) {
    GzipStream counter([](const char*, size_t) { return true; });
    uint64_t fed = 0;
    bool judged = false;
    bool sampled_plain = false;
    const ByteSink count = [&](const char* data, size_t size) {
      if (!counter.Write(data, size)) return false;
      fed += size;
      if (judged || fed < kGzipSampleBytes) return true;
      judged = true;
      sampled_plain = !SavesEnough(fed, counter.bytes_out());
      return !sampled_plain;
    };
    if (!StreamBody(count, "deflate", false, failure) && !sampled_plain) {
      return Failed(failure.step, failure.error);
    }
    // Bytes that hardly shrink (already compressed, or random) go plain:
    // compressing them again would only cost the time.
    if (sampled_plain) {
      gzip_ = false;
    } else if (!counter.Finish()) {
      return Failed("deflate", ERROR_NOT_ENOUGH_MEMORY);
    } else if (SavesEnough(total, counter.bytes_out())) {
      total = counter.bytes_out();
    } else {
      gzip_ = false;
    }
  }
  // WinHTTP takes the body's length as 32 bits.
  if (total > MAXDWORD) return Failed("WinHttpSendRequest", ERROR_FILE_TOO_LARGE);

  InternetHandle session(OpenSession());
  if (!session) return Failed("WinHttpOpen", GetLastError());
  InternetHandle connection(WinHttpConnect(session.Get(), host.c_str(), parts.nPort, 0));
  if (!connection) return Failed("WinHttpConnect", GetLastError());
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle request(WinHttpOpenRequest(connection.Get(), L"POST", path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            flags));
  if (!request) return Failed("WinHttpOpenRequest", GetLastError());
  // A redirected POST would lose its body, and a dump must not travel to an
  // address nobody configured: a redirect is an answer like any other.
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.Get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof(redirects));

  std::wstring headers = L"Content-Type: " + Wide(form_.content_type);
  if (gzip_) headers += L"\r\nContent-Encoding: gzip";
  if (!Step(request.Get(), "WinHttpSendRequest")) {
    return Failed("WinHttpSendRequest", ERROR_WINHTTP_TIMEOUT);
  }
  if (!WinHttpSendRequest(request.Get(), headers.c_str(), static_cast<DWORD>(-1L),
                          WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(total), 0)) {
    return Failed("WinHttpSendRequest", GetLastError());
  }
  const ByteSink send = [&](const char* data, size_t size) {
    return WriteAll(request.Get(), data, static_cast<DWORD>(size));
  };
  if (gzip_) {
    GzipStream body(send);
    const ByteSink compress = [&](const char* data, size_t size) { return body.Write(data, size); };
    if (!StreamBody(compress, "WinHttpWriteData", true, failure)) {
      return Failed(failure.step, failure.error);
    }
    if (!body.Finish()) return Failed("WinHttpWriteData", GetLastError());
    // The dump is held for this reporter alone, so the same bytes give the
    // same stream; anything else would be a body of the wrong length.
    if (body.bytes_out() != total) return Failed("deflate", ERROR_INVALID_DATA);
  } else if (!StreamBody(send, "WinHttpWriteData", true, failure)) {
    return Failed(failure.step, failure.error);
  }
  Progress(PlainLength(), PlainLength());

  if (!Step(request.Get(), "WinHttpReceiveResponse")) {
    return Failed("WinHttpReceiveResponse", ERROR_WINHTTP_TIMEOUT);
  }
  if (!WinHttpReceiveResponse(request.Get(), nullptr)) {
    return Failed("WinHttpReceiveResponse", GetLastError());
  }
  UploadAnswer answer = ReadAnswer(request.Get());
  answer.body_bytes = total;
  answer.gzip = gzip_;
  return answer;
}

DWORD WINAPI RunExchange(void* parameter) {
  std::unique_ptr<std::shared_ptr<Exchange>> exchange(
      static_cast<std::shared_ptr<Exchange>*>(parameter));
  (*exchange)->Finish((*exchange)->Run());
  return 0;
}

}  // namespace

InternetHandle::~InternetHandle() {
  if (handle_ != nullptr) WinHttpCloseHandle(handle_);
}

DWORD TryDeadlineMs(const HttpTimeouts& timeouts, uint64_t body_bytes) {
  const uint64_t sending_ms = body_bytes * 1000 / kSlowestSendBytesPerSecond;
  const uint64_t total = static_cast<uint64_t>(timeouts.resolve_ms) + timeouts.connect_ms +
                         timeouts.send_ms + timeouts.receive_ms + sending_ms;
  // Within what a wait can be given.
  return total < INFINITE ? static_cast<DWORD>(total) : INFINITE - 1;
}

UploadAnswer PostForm(const std::wstring& url, const HttpTimeouts& timeouts,
                      const UploadForm& form, HANDLE file, uint64_t file_size,
                      const std::vector<BodyFile>& more_files, bool gzip,
                      const ProgressFn& progress) {
  if (more_files.size() != form.file_heads.size()) {
    return Failed("PostForm", ERROR_INVALID_PARAMETER);
  }
  std::vector<uint64_t> more_sizes;
  uint64_t more_bytes = 0;
  for (const BodyFile& more : more_files) {
    more_sizes.push_back(more.size);
    more_bytes += more.size;
  }
  const DWORD deadline_ms = TryDeadlineMs(timeouts, form.BodyLength(file_size, more_bytes));
  const auto exchange = std::make_shared<Exchange>(url, timeouts, form, file_size, more_sizes,
                                                   gzip, progress, deadline_ms);
  auto duplicate = [](HANDLE from, UniqueHandle& to) {
    HANDLE own = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), from, GetCurrentProcess(), &own, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
      to.Reset(own);
    }
  };
  duplicate(file, exchange->file());
  for (const BodyFile& more : more_files) {
    exchange->more_files().emplace_back();
    duplicate(more.file, exchange->more_files().back());
  }
  if (!exchange->Ready()) return Failed("DuplicateHandle", GetLastError());

  auto* shared = new std::shared_ptr<Exchange>(exchange);
  UniqueHandle thread(CreateThread(nullptr, 0, RunExchange, shared, 0, nullptr));
  if (!thread) {
    delete shared;
    return Failed("CreateThread", GetLastError());
  }
  if (WaitForSingleObject(exchange->done(), deadline_ms + kDeadlineGraceMs) != WAIT_OBJECT_0) {
    return exchange->Abandon();
  }
  return exchange->Answer();
}

std::string DescribeAnswer(const UploadAnswer& answer) {
  if (answer.error == 0) {
    std::string text = "HTTP " + std::to_string(answer.status);
    if (answer.status >= 300 && answer.status < 400) {
      text += " (moved to " +
              (answer.location.empty() ? std::string("an address it did not name")
                                       : Utf8(EscapeLogValue(answer.location))) +
              "; not followed)";
    }
    if (answer.body_cut) text += " (answer cut at " + std::to_string(kMaxAnswerBytes) + " bytes)";
    return text;
  }
  std::string text = std::string("no answer: ") + answer.failed_step + " failed, error " +
                     std::to_string(answer.error);
  const char* meaning = ErrorMeaning(answer.error);
  if (answer.deadline_passed) {
    text += " (timed out: the try's deadline passed)";
  } else if (meaning[0] != '\0') {
    text += std::string(" (") + meaning + ")";
  }
  return text;
}

}  // namespace reporter
}  // namespace crash
