#include "http_upload.h"

#include <winhttp.h>
#include <winsock2.h>

#include <vector>

#include "gzip_stream.h"

namespace crash {
namespace reporter {
namespace {

UploadAnswer Failed(const char* step, DWORD error) {
  UploadAnswer answer;
  answer.failed_step = step;
  answer.error = error == 0 ? ERROR_GEN_FAILURE : error;
  return answer;
}

bool WriteAll(HINTERNET request, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WinHttpWriteData(request, data, size, &written) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// A compressed body must save at least this share (1/N) of the plain one.
constexpr uint64_t kMinGzipSavingShare = 20;

struct StreamFailure {
  const char* step = "";
  DWORD error = 0;
};

// Hands the body (head, the file's bytes, tail) to `write` in pieces;
// `progress` after each, counted in the body's plain bytes.
bool StreamBody(const UploadForm& form, HANDLE file, uint64_t file_size, const ByteSink& write,
                const char* write_step, const ProgressFn& progress, StreamFailure& failure) {
  const uint64_t total = form.BodyLength(file_size);
  auto failed = [&](const char* step, DWORD error) {
    failure = {step, error};
    return false;
  };
  if (!write(form.head.data(), form.head.size())) return failed(write_step, GetLastError());
  uint64_t sent = form.head.size();
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    return failed("SetFilePointerEx", GetLastError());
  }
  std::vector<char> chunk(kChunkBytes);
  uint64_t file_left = file_size;
  while (file_left > 0) {
    const DWORD want = file_left < kChunkBytes ? static_cast<DWORD>(file_left) : kChunkBytes;
    DWORD read = 0;
    if (!ReadFile(file, chunk.data(), want, &read, nullptr)) return failed("ReadFile", GetLastError());
    if (read == 0) return failed("ReadFile", ERROR_HANDLE_EOF);
    if (!write(chunk.data(), read)) return failed(write_step, GetLastError());
    file_left -= read;
    sent += read;
    if (progress) progress(sent, total);
  }
  if (!write(form.tail.data(), form.tail.size())) return failed(write_step, GetLastError());
  return true;
}

// The first kMaxAnswerBytes of the body; the rest is read and dropped, so
// that the answer is complete before the handles close.
std::string ReadAnswerBody(HINTERNET request) {
  std::string body;
  char buffer[1024];
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request, buffer, sizeof(buffer), &read) || read == 0) break;
    const size_t room = kMaxAnswerBytes - body.size();
    body.append(buffer, read < room ? read : room);
  }
  return body;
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

}  // namespace

InternetHandle::~InternetHandle() {
  if (handle_ != nullptr) WinHttpCloseHandle(handle_);
}

UploadAnswer PostForm(const std::wstring& url, const HttpTimeouts& timeouts,
                      const UploadForm& form, HANDLE file, uint64_t file_size, bool gzip,
                      const ProgressFn& progress) {
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return Failed("WinHttpCrackUrl", GetLastError());
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  StreamFailure failure;
  uint64_t total = form.BodyLength(file_size);
  if (gzip) {
    GzipStream counter([](const char*, size_t) { return true; });
    const ByteSink count = [&](const char* data, size_t size) { return counter.Write(data, size); };
    if (!StreamBody(form, file, file_size, count, "deflate", nullptr, failure)) {
      return Failed(failure.step, failure.error);
    }
    if (!counter.Finish()) return Failed("deflate", ERROR_NOT_ENOUGH_MEMORY);
    // Bytes that hardly shrink (already compressed, or random) go plain:
    // compressing them again would only cost the time.
    if (counter.bytes_out() < total - total / kMinGzipSavingShare) {
      total = counter.bytes_out();
    } else {
      gzip = false;
    }
  }
  // WinHTTP takes the body's length as 32 bits.
  if (total > MAXDWORD) return Failed("WinHttpSendRequest", ERROR_FILE_TOO_LARGE);

  InternetHandle session(OpenSession());
  if (!session) return Failed("WinHttpOpen", GetLastError());
  if (!WinHttpSetTimeouts(session.Get(), static_cast<int>(timeouts.resolve_ms),
                          static_cast<int>(timeouts.connect_ms), static_cast<int>(timeouts.send_ms),
                          static_cast<int>(timeouts.receive_ms))) {
    return Failed("WinHttpSetTimeouts", GetLastError());
  }
  InternetHandle connection(WinHttpConnect(session.Get(), host.c_str(), parts.nPort, 0));
  if (!connection) return Failed("WinHttpConnect", GetLastError());
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle request(WinHttpOpenRequest(connection.Get(), L"POST", path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            flags));
  if (!request) return Failed("WinHttpOpenRequest", GetLastError());
  // The wait for the answer's headers has a bound of its own, which
  // WinHttpSetTimeouts leaves unbounded under Wine.
  DWORD answer_ms = timeouts.receive_ms;
  WinHttpSetOption(request.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answer_ms,
                   sizeof(answer_ms));
  // A redirected POST would lose its body; a redirect is an answer like any other.
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.Get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof(redirects));

  std::wstring headers = L"Content-Type: " + Wide(form.content_type);
  if (gzip) headers += L"\r\nContent-Encoding: gzip";
  if (!WinHttpSendRequest(request.Get(), headers.c_str(), static_cast<DWORD>(-1L),
                          WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(total), 0)) {
    return Failed("WinHttpSendRequest", GetLastError());
  }
  const ByteSink send = [&](const char* data, size_t size) {
    return WriteAll(request.Get(), data, static_cast<DWORD>(size));
  };
  if (gzip) {
    GzipStream body(send);
    const ByteSink compress = [&](const char* data, size_t size) { return body.Write(data, size); };
    if (!StreamBody(form, file, file_size, compress, "WinHttpWriteData", progress, failure)) {
      return Failed(failure.step, failure.error);
    }
    if (!body.Finish()) return Failed("WinHttpWriteData", GetLastError());
    // The dump is held for this reporter alone, so the same bytes give the
    // same stream; anything else would be a body of the wrong length.
    if (body.bytes_out() != total) return Failed("deflate", ERROR_INVALID_DATA);
  } else if (!StreamBody(form, file, file_size, send, "WinHttpWriteData", progress, failure)) {
    return Failed(failure.step, failure.error);
  }
  if (progress) progress(form.BodyLength(file_size), form.BodyLength(file_size));

  if (!WinHttpReceiveResponse(request.Get(), nullptr)) {
    return Failed("WinHttpReceiveResponse", GetLastError());
  }
  UploadAnswer answer;
  DWORD status_size = sizeof(answer.status);
  if (!WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &answer.status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return Failed("WinHttpQueryHeaders", GetLastError());
  }
  answer.body = ReadAnswerBody(request.Get());
  answer.body_bytes = total;
  answer.gzip = gzip;
  return answer;
}

std::string DescribeAnswer(const UploadAnswer& answer) {
  if (answer.error == 0) return "HTTP " + std::to_string(answer.status);
  std::string text = std::string("no answer: ") + answer.failed_step + " failed, error " +
                     std::to_string(answer.error);
  const char* meaning = ErrorMeaning(answer.error);
  if (meaning[0] != '\0') text += std::string(" (") + meaning + ")";
  return text;
}

}  // namespace reporter
}  // namespace crash
