#include "reporter_settings.h"

#include <cwchar>
#include <string>

#include "upload_form.h"
#include "win/win.h"

namespace crash {
namespace reporter {
namespace {

constexpr wchar_t kOptionPrefix[] = L"--";

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  return IsSameKey(text.substr(0, std::wcslen(prefix)), prefix);
}

bool Refuse(std::wstring& why, const wchar_t* reason) {
  why = reason;
  return false;
}

// "a,b,c" of counts; an empty text is an empty list (a single try).
bool ParseDelays(const std::wstring& text, std::vector<DWORD>& delays) {
  std::vector<DWORD> parsed;
  if (!text.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t comma = text.find(L',', start);
      const size_t end = comma == std::wstring::npos ? text.size() : comma;
      uint64_t delay = 0;
      if (!ParseCount(text.substr(start, end - start), kMaxDelayMs, delay)) return false;
      parsed.push_back(static_cast<DWORD>(delay));
      if (comma == std::wstring::npos) break;
      start = comma + 1;
    }
  }
  if (parsed.size() > kMaxRetryDelays) return false;
  delays = parsed;
  return true;
}

// Applies one key=value word; false (with `why`) when it cannot be used.
bool ApplySetting(const std::wstring& key, const std::wstring& value, Settings& settings,
                  std::wstring& why) {
  uint64_t number = 0;
  if (IsSameKey(key, L"url")) {
    if (!IsUploadUrl(value)) return Refuse(why, L"not an http:// or https:// address");
    settings.url = value;
  } else if (IsSameKey(key, kFieldProduct)) {
    if (value.empty()) return Refuse(why, L"empty");
    settings.product = value;
  } else if (IsSameKey(key, L"max-dumps")) {
    if (!ParseCount(value, kMaxMaxDumps, number)) return Refuse(why, L"not a count");
    settings.limits.max_dumps = static_cast<uint32_t>(number);
  } else if (IsSameKey(key, L"max-mb")) {
    if (!ParseCount(value, kMaxMaxMegabytes, number)) return Refuse(why, L"not a size in MB");
    settings.limits.max_bytes = number * kBytesPerMegabyte;
  } else if (IsSameKey(key, L"max-age-days")) {
    if (!ParseCount(value, kMaxMaxAgeDays, number)) return Refuse(why, L"not a number of days");
    settings.limits.max_age_days = static_cast<uint32_t>(number);
  } else if (IsSameKey(key, L"max-uploads-per-day")) {
    if (!ParseCount(value, kMaxMaxUploadsPerDay, number)) return Refuse(why, L"not a count");
    settings.max_uploads_per_day = static_cast<uint32_t>(number);
  } else if (IsSameKey(key, L"keep-uploaded")) {
    if (value != L"0" && value != L"1") return Refuse(why, L"not 0 or 1");
    settings.keep_uploaded = value == L"1";
  } else if (IsSameKey(key, L"gzip")) {
    if (value != L"0" && value != L"1") return Refuse(why, L"not 0 or 1");
    settings.gzip = value == L"1";
  } else if (IsSameKey(key, L"consent")) {
    if (IsSameKey(value, L"always")) {
      settings.consent = ConsentMode::kAlways;
    } else if (IsSameKey(value, L"never")) {
      settings.consent = ConsentMode::kNever;
    } else if (IsSameKey(value, L"ask")) {
      settings.consent = ConsentMode::kAsk;
    } else {
      return Refuse(why, L"not always, never or ask");
    }
  } else if (IsSameKey(key, L"consent-timeout-ms")) {
    // For tests, so that an unanswered window need not take ten minutes.
    if (!ParseCount(value, kDefaultConsentTimeoutMs, number) || number < kMinConsentTimeoutMs) {
      return Refuse(why, L"not a time in ms from 1000 to 600000");
    }
    settings.consent_timeout_ms = static_cast<DWORD>(number);
  } else if (IsSameKey(key, kSettingsKey)) {
    if (value.empty()) return Refuse(why, L"empty");
    settings.settings_file = value;
  } else if (IsSameKey(key, L"timeout-ms")) {
    if (!ParseCount(value, kMaxTimeoutMs, number) || number < kMinTimeoutMs) {
      return Refuse(why, L"not a time in ms from 100 to 600000");
    }
    const DWORD ms = static_cast<DWORD>(number);
    settings.timeouts = {ms, ms, ms, ms};
  } else if (IsSameKey(key, L"retry-delays-ms")) {
    // For tests, so that three tries need not take half a minute.
    if (!ParseDelays(value, settings.retry_delays_ms)) {
      return Refuse(why, L"not a list of at most 5 delays in ms");
    }
  } else if (IsSameKey(key, kFieldDump)) {
    return Refuse(why, L"the dump's own field, not an annotation");
  } else {
    settings.annotations.emplace_back(key, value);
  }
  return true;
}

}  // namespace

bool ParseCount(const std::wstring& text, uint64_t max, uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t parsed = 0;
  for (wchar_t unit : text) {
    if (unit < L'0' || unit > L'9') return false;
    parsed = parsed * 10 + static_cast<uint64_t>(unit - L'0');
  }
  if (parsed > max) return false;
  value = parsed;
  return true;
}

bool IsUploadUrl(const std::wstring& url) {
  for (const wchar_t* scheme : {L"http://", L"https://"}) {
    if (!StartsWithNoCase(url, scheme)) continue;
    const size_t host = std::wcslen(scheme);
    return host < url.size() && url[host] != L'/' && url[host] != L':' &&
           url.find_first_of(L" \t\r\n") == std::wstring::npos;
  }
  return false;
}

bool IsUnencryptedUrl(const std::wstring& url) { return StartsWithNoCase(url, L"http://"); }

std::wstring UrlForLog(const std::wstring& url) {
  std::wstring shown = url.substr(0, url.find_first_of(L"?#"));
  const size_t host = shown.find(L"://");
  if (host == std::wstring::npos) return shown;
  const size_t path = shown.find(L'/', host + 3);
  const size_t at = shown.rfind(L'@', path == std::wstring::npos ? shown.size() : path);
  if (at != std::wstring::npos && at > host) shown.erase(host + 3, at + 1 - (host + 3));
  return shown;
}

Settings ParseSettings(const std::vector<std::wstring>& words,
                       const std::wstring& default_product) {
  return ParseSettings({}, words, default_product);
}

Settings ParseSettings(const std::vector<std::wstring>& file_words,
                       const std::vector<std::wstring>& words,
                       const std::wstring& default_product) {
  Settings settings;
  settings.product = default_product;
  settings.limits.max_age_days = kDefaultMaxAgeDays;
  for (const std::wstring& word : file_words) {
    const size_t equals = word.find(L'=');
    ReporterModuleWords not_taken;
    const bool module_word = ReadModuleWord(word, not_taken) != ModuleWordRead::kOther;
    std::wstring why;
    if (equals == std::wstring::npos || equals == 0) {
      why = L"not a key=value setting";
    } else if (module_word || IsSameKey(word.substr(0, equals), kSettingsKey)) {
      why = L"only the command line gives it";
    } else if (ApplySetting(word.substr(0, equals), word.substr(equals + 1), settings, why)) {
      continue;
    }
    settings.problems.push_back(L"settings file: ignored \"" + word + L"\": " + why);
  }
  const size_t file_annotations = settings.annotations.size();

  std::vector<std::wstring> unknown_options;
  if (words.empty()) settings.usage_error = L"nothing to do";
  for (size_t i = 0; i < words.size(); ++i) {
    const std::wstring& word = words[i];
    if (word == L"--help" || word == L"-h" || word == L"/?") {
      settings.mode = Mode::kHelp;
    } else if (word == L"--verbose") {
      settings.verbose = true;
    } else if (word == L"--stats") {
      settings.stats = true;
    } else if (word == L"--flush") {
      if (i + 1 == words.size()) {
        unknown_options.push_back(L"--flush needs a folder");
        continue;
      }
      if (settings.mode != Mode::kHelp) settings.mode = Mode::kFlush;
      settings.flush_dir = words[++i];
    } else if (word.compare(0, 2, kOptionPrefix) == 0) {
      unknown_options.push_back(L"unknown option " + word);
    } else {
      // The module puts its own words first; a later copy (from PARA)
      // cannot replace them.
      const ModuleWordRead module_word = ReadModuleWord(word, settings);
      if (module_word == ModuleWordRead::kTaken) continue;
      if (module_word == ModuleWordRead::kRepeated) {
        settings.problems.push_back(L"ignored \"" + word + L"\": given twice; the first one counts");
        continue;
      }
      const size_t equals = word.find(L'=');
      if (equals == std::wstring::npos || equals == 0) {
        settings.problems.push_back(L"ignored \"" + word + L"\": not a key=value setting");
        continue;
      }
      const std::wstring key = word.substr(0, equals);
      const std::wstring value = word.substr(equals + 1);
      std::wstring why;
      if (!ApplySetting(key, value, settings, why)) {
        settings.problems.push_back(L"ignored \"" + word + L"\": " + why);
      }
    }
  }
  // An annotation the command line gives replaces the file's of that name.
  auto& annotations = settings.annotations;
  for (size_t i = file_annotations; i-- > 0;) {
    for (size_t j = file_annotations; j < annotations.size(); ++j) {
      if (annotations[j].first == annotations[i].first) {
        annotations.erase(annotations.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  for (const std::wstring& option : unknown_options) {
    // A dump is at stake: the option is only noted.
    if (settings.has_dump && settings.mode == Mode::kReport) {
      settings.problems.push_back(L"ignored " + option);
    } else if (settings.usage_error.empty()) {
      settings.usage_error = option;
    }
  }
  return settings;
}

std::wstring SettingsFileOf(const std::vector<std::wstring>& words) {
  for (const std::wstring& word : words) {
    const size_t equals = word.find(L'=');
    if (equals != std::wstring::npos && IsSameKey(word.substr(0, equals), kSettingsKey)) {
      return word.substr(equals + 1);
    }
  }
  return std::wstring();
}

std::vector<std::wstring> SettingsFileWords(const std::wstring& text) {
  std::vector<std::wstring> words;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    const size_t first = line.find_first_not_of(L" \t\r");
    const size_t last = line.find_last_not_of(L" \t\r");
    if (first != std::wstring::npos) {
      line = line.substr(first, last + 1 - first);
      if (line[0] != L'#' && line[0] != L';') words.push_back(line);
    }
    start = end + 1;
  }
  return words;
}

bool ReadSettingsFile(const std::wstring& path, std::wstring& text, std::wstring& why) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size = {};
  if (!file || !GetFileSizeEx(file.Get(), &size)) {
    why = L"cannot read it, error " + std::to_wstring(GetLastError());
    return false;
  }
  if (size.QuadPart > kMaxSettingsFileBytes) {
    why = L"larger than " + std::to_wstring(kMaxSettingsFileBytes) + L" bytes";
    return false;
  }
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!bytes.empty() &&
      (!ReadFile(file.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) ||
       read != bytes.size())) {
    why = L"cannot read it, error " + std::to_wstring(GetLastError());
    return false;
  }
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    return true;
  }
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  text = Wide(bytes);
  return true;
}

}  // namespace reporter
}  // namespace crash
