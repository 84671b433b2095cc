// The daily limit of uploads: every accepted upload is one line of
// crash_reporter.uploads in the dump folder ("TICKS PRODUCT", the time in
// FILETIME ticks, UTC), and a dump is sent only while fewer than the limit
// of its product's lines fall within the last 24 hours.
#pragma once

#include <cstdint>
#include <string>

namespace crash {
namespace reporter {

constexpr wchar_t kUploadRecordsName[] = L"crash_reporter.uploads";
constexpr uint64_t kQuotaWindowTicks = 24ull * 3600 * 10000000;
// Enough lines for the largest limit; older ones are never read.
constexpr uint32_t kMaxUploadRecordBytes = 4 * 1024 * 1024;
// What a product's text escapes on its line.
constexpr char kRecordSpecials[] = "% \r\n";

std::string ComposeUploadRecord(uint64_t time, const std::string& product);

// The lines of `product` (UTF-8) within the window before `now`; a line
// from the future (a clock set back) counts too, and a broken one not.
uint32_t CountRecentUploads(const std::string& records, const std::string& product, uint64_t now);

// The system's time in FILETIME ticks.
uint64_t NowTicks();

// The last kMaxUploadRecordBytes of the folder's records ("" when none).
std::string ReadUploadRecords(const std::wstring& dir);
// Appends one line for `product` now; false when it could not be written.
bool AppendUploadRecord(const std::wstring& dir, const std::string& product);

}  // namespace reporter
}  // namespace crash
