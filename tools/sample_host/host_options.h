// The options every host of this project is started with: the library, the
// module's five values and the fault to provoke. Shared by the sample host
// and the test host, so that both speak one option language:
//
//   --dll PATH                the library to load (default: next to the exe)
//   --pid N --vid S --cmd S --para S --dmpdir S
//                             InitCrashModule's values (PID 0: the host's own id)
//   --no-cmd | --no-para      pass null for CMD or PARA
//   --annotate KEY=VALUE      SetCrashAnnotation before InitCrashModule (repeatable)
//   --attach PATH             AddCrashAttachment after it (repeatable)
//   --crash KIND              one of kFaultKinds (a host may know more)
//   --help                    the host's usage
#pragma once

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "crash_provocations.h"
#include "module_binding.h"
#include "win/text.h"

namespace host_options {

constexpr wchar_t kLibraryName[] = L"crash_module.dll";

// InitCrashModule's five values as a host is told them.
struct ModuleValues {
  int pid = 0;
  std::wstring vid;
  std::wstring cmd;
  bool has_cmd = true;
  std::wstring para;
  bool has_para = true;
  std::wstring dmpdir;
};

// A fault on the host's main thread or on a fresh worker.
struct FaultKind {
  const wchar_t* name;
  crash::provoke::Fault fault;
  bool on_worker;
};

constexpr FaultKind kFaultKinds[] = {
    {L"av-main", crash::provoke::Fault::kAccessViolation, false},
    {L"av-worker", crash::provoke::Fault::kAccessViolation, true},
    {L"stack-overflow", crash::provoke::Fault::kStackOverflow, false},
    {L"stack-overflow-worker", crash::provoke::Fault::kStackOverflow, true},
    {L"divide-by-zero", crash::provoke::Fault::kDivideByZero, false},
    {L"illegal-instruction", crash::provoke::Fault::kIllegalInstruction, false},
    // abort() of the host's own runtime (msvcrt.dll, as MinGW links it).
    {L"abort", crash::provoke::Fault::kAbort, false},
    // A C++ exception thrown on a worker thread that nobody catches.
    {L"uncaught-exception", crash::provoke::Fault::kUncaughtException, true},
};

// The shared options, as far as they were given.
struct CommonOptions {
  std::wstring dll;
  ModuleValues values;
  const FaultKind* fault = nullptr;  // --crash with one of kFaultKinds
  std::vector<std::pair<std::wstring, std::wstring>> annotations;  // in the order given
  std::vector<std::wstring> attachments;
  bool help = false;
};

// One entry of a table of an option's values.
template <typename Value>
struct NamedValue {
  const wchar_t* name;
  Value value;
};

template <typename Entry, size_t N>
const Entry* FindByName(const Entry (&table)[N], const wchar_t* name) {
  for (const Entry& entry : table) {
    if (std::wcscmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

// The names of a table's entries, for a usage text: ", " between them.
template <typename Entry, size_t N>
void PrintNames(std::FILE* out, const Entry (&table)[N]) {
  for (size_t i = 0; i < N; ++i) std::fprintf(out, "%s%ls", i == 0 ? "" : ", ", table[i].name);
}

// A whole decimal number that fits an int, sign allowed.
inline bool ParseInt(const wchar_t* text, int& out) {
  wchar_t* end = nullptr;
  errno = 0;
  const long value = std::wcstol(text, &end, 10);
  if (end == text || *end != L'\0' || errno == ERANGE) return false;
  out = static_cast<int>(value);
  return true;
}

enum class Read {
  kNotShared,  // argv[i] is no shared option; nothing was read
  kRead,       // read; i is at its last piece
  kBad,        // a shared option without its value, or with a value it cannot take
};

// Reads the value option at argv[i] when its name is `prefix` followed by
// pid, vid, cmd, para, dmpdir, no-cmd or no-para, so that a host can take a
// second set of values under a prefix of its own.
inline Read ReadModuleValue(int argc, wchar_t* const* argv, int& i, const wchar_t* prefix,
                            ModuleValues& values) {
  const size_t prefix_units = std::wcslen(prefix);
  if (std::wcsncmp(argv[i], prefix, prefix_units) != 0) return Read::kNotShared;
  const std::wstring name = argv[i] + prefix_units;
  if (name == L"no-cmd") {
    values.has_cmd = false;
    return Read::kRead;
  }
  if (name == L"no-para") {
    values.has_para = false;
    return Read::kRead;
  }
  std::wstring* text = name == L"vid"      ? &values.vid
                       : name == L"cmd"    ? &values.cmd
                       : name == L"para"   ? &values.para
                       : name == L"dmpdir" ? &values.dmpdir
                                           : nullptr;
  if (text == nullptr && name != L"pid") return Read::kNotShared;
  if (i + 1 >= argc) return Read::kBad;
  const wchar_t* value = argv[++i];
  if (text == nullptr) return ParseInt(value, values.pid) ? Read::kRead : Read::kBad;
  *text = value;
  return Read::kRead;
}

// Reads argv[i] when it is one of the shared options. A --crash that names
// no kind of kFaultKinds is left to the host, which may know more kinds.
inline Read ReadCommonOption(int argc, wchar_t* const* argv, int& i, CommonOptions& options) {
  const std::wstring name = argv[i];
  if (name == L"--help") {
    options.help = true;
    return Read::kRead;
  }
  if (name == L"--annotate" || name == L"--attach") {
    if (i + 1 >= argc) return Read::kBad;
    const std::wstring value = argv[++i];
    if (name == L"--attach") {
      options.attachments.push_back(value);
      return Read::kRead;
    }
    const size_t equals = value.find(L'=');
    if (equals == std::wstring::npos) return Read::kBad;
    options.annotations.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    return Read::kRead;
  }
  if (name == L"--dll" || name == L"--crash") {
    if (i + 1 >= argc) return Read::kBad;
    if (name == L"--dll") {
      options.dll = argv[++i];
      return Read::kRead;
    }
    const FaultKind* fault = FindByName(kFaultKinds, argv[i + 1]);
    if (fault == nullptr) return Read::kNotShared;
    options.fault = fault;
    ++i;
    return Read::kRead;
  }
  return ReadModuleValue(argc, argv, i, L"--", options.values);
}

inline std::wstring BesideExe(const wchar_t* name) {
  return crash::ExecutableFolder() + L"\\" + name;
}

// What was not given: the host's own process id, and `reporter_name` next
// to the exe as bug reporter (unless --no-cmd).
inline void CompleteModuleValues(ModuleValues& values, const wchar_t* reporter_name) {
  if (values.pid == 0) values.pid = static_cast<int>(GetCurrentProcessId());
  if (values.cmd.empty() && values.has_cmd) values.cmd = BesideExe(reporter_name);
}

inline int InitModule(const ModuleEntryPoints& module, const ModuleValues& values) {
  return module.init(values.pid, values.vid.c_str(), values.has_cmd ? values.cmd.c_str() : nullptr,
                     values.has_para ? values.para.c_str() : nullptr, values.dmpdir.c_str());
}

// The --annotate options, before InitCrashModule as a host may do. False
// when the module refused one.
inline bool SetAnnotations(const ModuleEntryPoints& module, const CommonOptions& options) {
  for (const auto& annotation : options.annotations) {
    if (module.set_annotation == nullptr ||
        module.set_annotation(annotation.first.c_str(), annotation.second.c_str()) != 0) {
      return false;
    }
  }
  return true;
}

// The --attach options, once the module is set up. False when the module
// refused one.
inline bool AddAttachments(const ModuleEntryPoints& module, const CommonOptions& options) {
  for (const std::wstring& path : options.attachments) {
    if (module.add_attachment == nullptr || module.add_attachment(path.c_str()) != 0) {
      return false;
    }
  }
  return true;
}

struct FaultOnThread {
  crash::provoke::Fault fault;
  void (*before)();
};

inline DWORD WINAPI ProvokeOnThisThread(LPVOID parameter) {
  const FaultOnThread& job = *static_cast<const FaultOnThread*>(parameter);
  if (job.before != nullptr) job.before();
  crash::provoke::Provoke(job.fault);
  return 0;
}

// Provokes `kind`; `before` (when given) runs on the faulting thread just
// before the fault. Returns only when the fault did not end the process:
// false when no worker could be started.
inline bool ProvokeFault(const FaultKind& kind, void (*before)() = nullptr) {
  FaultOnThread job = {kind.fault, before};
  if (!kind.on_worker) {
    ProvokeOnThisThread(&job);
    return true;
  }
  HANDLE worker = CreateThread(nullptr, 0, ProvokeOnThisThread, &job, 0, nullptr);
  if (worker == nullptr) return false;
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  return true;
}

}  // namespace host_options
