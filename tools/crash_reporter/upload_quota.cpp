#include "upload_quota.h"

#include <windows.h>

#include <cstdlib>
#include <sstream>

#include "reporter_log.h"
#include "upload_form.h"
#include "win/win.h"

namespace crash {
namespace reporter {

std::string ComposeUploadRecord(uint64_t time, const std::string& product) {
  return std::to_string(time) + " " + PercentEscape(product, kRecordSpecials) + "\n";
}

uint32_t CountRecentUploads(const std::string& records, const std::string& product, uint64_t now) {
  const std::string escaped = PercentEscape(product, kRecordSpecials);
  const uint64_t since = now > kQuotaWindowTicks ? now - kQuotaWindowTicks : 0;
  std::istringstream lines(records);
  std::string line;
  uint32_t count = 0;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos || space == 0 || line.substr(space + 1) != escaped) continue;
    const std::string digits = line.substr(0, space);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19) continue;
    const uint64_t time = std::strtoull(digits.c_str(), nullptr, 10);
    if (time > since) ++count;
  }
  return count;
}

uint64_t NowTicks() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

std::string ReadUploadRecords(const std::wstring& dir) {
  UniqueFile file(CreateFileW((dir + L"\\" + kUploadRecordsName).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size = {};
  if (!file || !GetFileSizeEx(file.Get(), &size)) return std::string();
  LARGE_INTEGER start = {};
  if (size.QuadPart > kMaxUploadRecordBytes) start.QuadPart = size.QuadPart - kMaxUploadRecordBytes;
  if (!SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN)) return std::string();
  std::string text(static_cast<size_t>(size.QuadPart - start.QuadPart), '\0');
  DWORD read = 0;
  if (!text.empty() &&
      !ReadFile(file.Get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr)) {
    return std::string();
  }
  text.resize(read);
  // A cut first line is not a record.
  if (start.QuadPart > 0) text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
  return text;
}

bool AppendUploadRecord(const std::wstring& dir, const std::string& product) {
  return AppendInTurn(dir + L"\\" + kUploadRecordsName, ComposeUploadRecord(NowTicks(), product),
                      kLogTurnWaitMs);
}

}  // namespace reporter
}  // namespace crash
