#include "http_upload.h"

#include <winhttp.h>
#include <winsock2.h>

#include <vector>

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
                      const UploadForm& form, HANDLE file, uint64_t file_size,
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

  const uint64_t total = form.BodyLength(file_size);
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

  const std::wstring headers = L"Content-Type: " + Wide(form.content_type);
  if (!WinHttpSendRequest(request.Get(), headers.c_str(), static_cast<DWORD>(-1L),
                          WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(total), 0)) {
    return Failed("WinHttpSendRequest", GetLastError());
  }
  uint64_t sent = 0;
  if (!WriteAll(request.Get(), form.head.data(), static_cast<DWORD>(form.head.size()))) {
    return Failed("WinHttpWriteData", GetLastError());
  }
  sent += form.head.size();

  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    return Failed("SetFilePointerEx", GetLastError());
  }
  std::vector<char> chunk(kChunkBytes);
  uint64_t file_left = file_size;
  while (file_left > 0) {
    const DWORD want = file_left < kChunkBytes ? static_cast<DWORD>(file_left) : kChunkBytes;
    DWORD read = 0;
    if (!ReadFile(file, chunk.data(), want, &read, nullptr)) return Failed("ReadFile", GetLastError());
    if (read == 0) return Failed("ReadFile", ERROR_HANDLE_EOF);
    if (!WriteAll(request.Get(), chunk.data(), read)) {
      return Failed("WinHttpWriteData", GetLastError());
    }
    file_left -= read;
    sent += read;
    if (progress) progress(sent, total);
  }
  if (!WriteAll(request.Get(), form.tail.data(), static_cast<DWORD>(form.tail.size()))) {
    return Failed("WinHttpWriteData", GetLastError());
  }
  if (progress) progress(total, total);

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
