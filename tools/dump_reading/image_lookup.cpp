#include "image_lookup.h"

#include <cwctype>

namespace crash {
namespace dump_reading {
namespace {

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

bool SameWord(const std::wstring& text, const wchar_t* word) {
  size_t i = 0;
  for (; i < text.size() && word[i] != L'\0'; ++i) {
    if (std::towlower(text[i]) != word[i]) return false;
  }
  return i == text.size() && word[i] == L'\0';
}

}  // namespace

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
                                          const std::vector<std::wstring>& folders) {
  std::vector<std::wstring> candidates;
  if (!recorded_path.empty()) candidates.push_back(recorded_path);
  const std::wstring name = FileNameOf(recorded_path);
  if (name.empty()) return candidates;
  for (const std::wstring& folder : folders) {
    if (folder.empty()) continue;
    const wchar_t last = folder.back();
    candidates.push_back(last == L'\\' || last == L'/' ? folder + name : folder + L"\\" + name);
  }
  return candidates;
}

}  // namespace dump_reading
}  // namespace crash
