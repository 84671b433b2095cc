#include "reporter/reporter_words.h"

namespace crash {
namespace {

wchar_t LowerAscii(wchar_t unit) {
  return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit;
}

}  // namespace

bool IsSameKey(const std::wstring& key, const wchar_t* name) {
  size_t i = 0;
  for (; i < key.size(); ++i) {
    if (name[i] == L'\0' || LowerAscii(key[i]) != LowerAscii(name[i])) return false;
  }
  return name[i] == L'\0';
}

ModuleWordRead ReadModuleWord(const std::wstring& word, ReporterModuleWords& words) {
  struct ModuleWord {
    const wchar_t* key;
    bool ReporterModuleWords::*has;
    std::wstring ReporterModuleWords::*value;
  };
  static const ModuleWord kWords[] = {
      {kReporterPidKey, &ReporterModuleWords::has_pid, &ReporterModuleWords::pid},
      {kReporterVersionKey, &ReporterModuleWords::has_version, &ReporterModuleWords::version},
      {kReporterDumpKey, &ReporterModuleWords::has_dump, &ReporterModuleWords::dump_path},
  };
  const size_t equals = word.find(L'=');
  if (equals == std::wstring::npos) return ModuleWordRead::kOther;
  const std::wstring key = word.substr(0, equals);
  for (const ModuleWord& known : kWords) {
    if (!IsSameKey(key, known.key)) continue;
    if (words.*(known.has)) return ModuleWordRead::kRepeated;
    words.*(known.has) = true;
    words.*(known.value) = word.substr(equals + 1);
    return ModuleWordRead::kTaken;
  }
  return ModuleWordRead::kOther;
}

}  // namespace crash
