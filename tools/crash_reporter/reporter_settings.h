// What crash_reporter is told: the module's own words (pid=, version=,
// dmpfile=), the host's settings from PARA and from a settings file that
// PARA names, its options, and every other key=value word as an annotation
// for the dump. Parsing is pure: a word
// that cannot be used is reported in `problems` and ignored, never fatal,
// since a reporter started for a crash must still send the dump.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "dump/dump_retention.h"
#include "records/annotation_rules.h"
#include "reporter/reporter_words.h"

namespace crash {
namespace reporter {

// Bounds of one HTTP exchange, each phase on its own.
struct HttpTimeouts {
  DWORD resolve_ms = 10000;
  DWORD connect_ms = 10000;
  DWORD send_ms = 30000;
  DWORD receive_ms = 30000;
};

// Three tries, 5 s and then 20 s apart: a service that restarts has 25 s
// of waiting plus the tries themselves.
constexpr DWORD kDefaultRetryDelaysMs[] = {5000, 20000};
constexpr size_t kMaxRetryDelays = 5;
constexpr DWORD kMaxDelayMs = 600000;
constexpr DWORD kMinTimeoutMs = 100;
constexpr DWORD kMaxTimeoutMs = 600000;
constexpr uint64_t kMaxMaxDumps = 1000000;
constexpr uint64_t kMaxMaxMegabytes = 16ull * 1024 * 1024;
constexpr uint64_t kMaxMaxAgeDays = 36500;
constexpr uint32_t kDefaultMaxUploadsPerDay = 10;
constexpr uint64_t kMaxMaxUploadsPerDay = 100000;
// A settings file is a few lines; anything larger is not one.
constexpr DWORD kMaxSettingsFileBytes = 64 * 1024;
constexpr wchar_t kSettingsKey[] = L"settings";

// The form's own fields, which no annotation may take.
constexpr const wchar_t* kFieldProduct = kUploadFieldProduct;
constexpr const wchar_t* kFieldVersion = kUploadFieldVersion;
constexpr const wchar_t* kFieldPid = kUploadFieldPid;
constexpr const wchar_t* kFieldDump = kUploadFieldDump;

// Whether a dump may go: always (the default), never (kept, marked
// declined), or as the user answers a window before it is sent.
enum class ConsentMode { kAlways, kNever, kAsk };
// How long the window waits for an answer before the dump stays pending.
constexpr DWORD kDefaultConsentTimeoutMs = 10 * 60 * 1000;
constexpr DWORD kMinConsentTimeoutMs = 1000;

enum class Mode {
  kReport,  // started for the dump named by dmpfile=
  kFlush,   // --flush DIR: send the folder's pending dumps
  kHelp,
};

using Annotation = std::pair<std::wstring, std::wstring>;

// The module's own words (pid, version, dump_path and their has_*) are read
// as every reporter reads them.
struct Settings : ReporterModuleWords {
  Mode mode = Mode::kReport;
  std::wstring flush_dir;
  bool verbose = false;
  bool stats = false;

  std::wstring url;  // empty when none usable was given
  std::wstring product;
  RetentionLimits limits;
  bool keep_uploaded = false;
  bool gzip = true;
  ConsentMode consent = ConsentMode::kAlways;
  DWORD consent_timeout_ms = kDefaultConsentTimeoutMs;
  uint32_t max_uploads_per_day = kDefaultMaxUploadsPerDay;  // 0: no limit
  std::wstring settings_file;  // settings= of the command line
  HttpTimeouts timeouts;
  std::vector<DWORD> retry_delays_ms{std::begin(kDefaultRetryDelaysMs),
                                     std::end(kDefaultRetryDelaysMs)};
  std::vector<Annotation> annotations;  // in the order given

  // One line per word that was ignored, and why.
  std::vector<std::wstring> problems;
  // Set when the words are wrong and no dump is at stake (no dmpfile=):
  // the program then shows its usage and ends with the usage code.
  std::wstring usage_error;
};

// `words` are the arguments after the program's name, as the Windows rules
// split the command line. `default_product` is used without product=.
Settings ParseSettings(const std::vector<std::wstring>& words, const std::wstring& default_product);
// The same with the settings file's words applied first, so that the
// command line's own win (an annotation of the same name included). The
// file cannot give the module's words, options or another settings file.
Settings ParseSettings(const std::vector<std::wstring>& file_words,
                       const std::vector<std::wstring>& words, const std::wstring& default_product);

// The value of the first settings= word; empty without one.
std::wstring SettingsFileOf(const std::vector<std::wstring>& words);

// A settings file's text as words: one setting a line, spaces around it and
// blank lines dropped, lines starting with '#' or ';' are comments.
std::vector<std::wstring> SettingsFileWords(const std::wstring& text);

// The text of the file at `path` (UTF-8, or UTF-16 with its byte-order
// mark), at most kMaxSettingsFileBytes; false with `why` otherwise.
bool ReadSettingsFile(const std::wstring& path, std::wstring& text, std::wstring& why);

// True for an http:// or https:// address with a host (case ignored).
bool IsUploadUrl(const std::wstring& url);

// True for an http:// address: the dump and its fields travel unencrypted.
bool IsUnencryptedUrl(const std::wstring& url);

// The address without its query or fragment, which may carry a key, for
// the log.
std::wstring UrlForLog(const std::wstring& url);

// Decimal digits only, within `max`; false otherwise.
bool ParseCount(const std::wstring& text, uint64_t max, uint64_t& value);

}  // namespace reporter
}  // namespace crash
