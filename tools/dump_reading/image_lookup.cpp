/*
 * Turns the path recorded for a module into the ordered list of paths to try for its image, by
 * work on strings alone: no path is opened here. ImageCandidates brings the checks together:
 * IsLocalDrivePath decides on the recorded path as a whole, IsPlainFileName on the name that is
 * joined to each folder. Its other two inputs have the form that SymbolPathFolders and StoreKey
 * produce. No state is kept between calls, and folders stay in the order given, duplicates
 * included.
 */
#include "image_lookup.h"

#include <cwchar>
#include <cwctype>

namespace crash {
namespace dump_reading {
namespace {

// Gives at least one part, and empty parts are kept: "a;;b" gives "a", "" and "b". The callers
// drop the empty ones.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(
        text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

std::wstring Trimmed(const std::wstring& text) {
  size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// Only `text` is folded, so `word` must be lower case. Both must end together: "conx" is not
// "con".
bool SameWord(const std::wstring& text, const wchar_t* word) {
  size_t i = 0;
  for (; i < text.size() && word[i] != L'\0'; ++i) {
    if (std::towlower(text[i]) != word[i]) return false;
  }
  return i == text.size() && word[i] == L'\0';
}

// Names the system opens as devices in any folder, with or without an
// extension.
constexpr const wchar_t* kDeviceNames[] = {
    L"con",  L"prn",  L"aux",  L"nul",  L"com1", L"com2", L"com3", L"com4",
    L"com5", L"com6", L"com7", L"com8", L"com9", L"lpt1", L"lpt2", L"lpt3",
    L"lpt4", L"lpt5", L"lpt6", L"lpt7", L"lpt8", L"lpt9", L"conin$", L"conout$",
};

bool IsDeviceName(const std::wstring& name) {
  // The extension goes first and the blanks after it, so "NUL .tar.gz" is tested as "NUL".
  std::wstring stem = Trimmed(name.substr(0, name.find(L'.')));
  for (const wchar_t* device : kDeviceNames) {
    if (SameWord(stem, device)) return true;
  }
  return false;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

bool IsPlainFileName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (IsSeparator(c) || c == L':' || c < 0x20) return false;
  }
  return !IsDeviceName(name);
}

bool IsLocalDrivePath(const std::wstring& path) {
  // The shortest path accepted is like "C:\a". The size test comes first, as the others index up
  // to path[2]; the 0x7f limit refuses letters outside ASCII that iswalpha may accept.
  if (path.size() < 4 || !std::iswalpha(path[0]) || path[0] > 0x7f || path[1] != L':' ||
      !IsSeparator(path[2])) {
    return false;
  }
  if (path.find(L':', 2) != std::wstring::npos) return false;
  for (wchar_t c : path) {
    if (c < 0x20) return false;
  }
  // Every part of the path, not only its file name: "C:\nul\x" is a device too.
  size_t start = 3;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end > start && IsDeviceName(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return IsPlainFileName(FileNameOf(path));
}

std::wstring StoreKey(uint32_t time_date_stamp, uint32_t size_of_image) {
  // Two 32-bit numbers take at most 16 digits and the terminator. Only the first is padded: 0x5F3A
  // and 0x1F000 give "00005F3A1f000".
  wchar_t key[24];
  std::swprintf(key, sizeof(key) / sizeof(key[0]), L"%08X%x", time_date_stamp, size_of_image);
  return key;
}

std::vector<std::wstring> SymbolPathFolders(const std::wstring& symbol_path) {
  std::vector<std::wstring> folders;
  for (const std::wstring& raw : Split(symbol_path, L';')) {
    std::wstring entry = Trimmed(raw);
    if (entry.find(L'*') == std::wstring::npos) {
      if (!entry.empty()) folders.push_back(entry);
      continue;
    }
    // srv*LOCAL*SERVER, cache*LOCAL, symsrv*symsrv.dll*LOCAL*SERVER: the
    // downstream stores are folders like any other.
    for (const std::wstring& raw_part : Split(entry, L'*')) {
      std::wstring part = Trimmed(raw_part);
      if (part.empty() || SameWord(part, L"srv") || SameWord(part, L"cache") ||
          SameWord(part, L"symsrv") || SameWord(part, L"symsrv.dll") ||
          part.find(L"://") != std::wstring::npos) {
        continue;
      }
      folders.push_back(part);
    }
  }
  return folders;
}

std::vector<std::wstring> ImageCandidates(const std::wstring& recorded_path,
                                          const std::vector<std::wstring>& folders,
                                          const std::wstring& store_key) {
  std::vector<std::wstring> candidates;
  if (IsLocalDrivePath(recorded_path)) candidates.push_back(recorded_path);
  const std::wstring name = FileNameOf(recorded_path);
  // A recorded path refused above does not end the search: its file name may still be looked for
  // in the folders.
  if (!IsPlainFileName(name)) return candidates;
  for (const std::wstring& folder : folders) {
    if (folder.empty()) continue;
    const std::wstring base = IsSeparator(folder.back()) ? folder : folder + L"\\";
    candidates.push_back(base + name);
    if (!store_key.empty()) candidates.push_back(base + name + L"\\" + store_key + L"\\" + name);
  }
  return candidates;
}

}  // namespace dump_reading
}  // namespace crash
