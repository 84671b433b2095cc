#include "upload_state.h"

#include <cstdlib>
#include <sstream>

#include "win/win.h"

namespace crash {
namespace reporter {
namespace {

constexpr char kTriesKey[] = "tries";
constexpr char kLastKey[] = "last";
constexpr char kUrlKey[] = "url";
constexpr char kFieldKey[] = "field";
constexpr char kAttachmentKey[] = "attachment";
constexpr char kAttachmentsTakenKey[] = "attachments-taken";
// A file name may hold '=', which separates the two names on the line.
constexpr char kNameSpecials[] = "%\r\n=";
constexpr DumpState kSidecarStates[] = {DumpState::kPending, DumpState::kRejected,
                                        DumpState::kUploaded, DumpState::kDeclined};
constexpr char kConsentKey[] = "consent";
// A sidecar is a few lines; anything larger is not ours.
constexpr DWORD kMaxSidecarBytes = 1 << 20;

std::string EscapeLineText(const std::string& text) { return PercentEscape(text, kLineSpecials); }

std::string UnescapeLineText(const std::string& text) {
  return PercentUnescape(text, kLineSpecials);
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring SidecarPath(const std::wstring& dump_path, DumpState state) {
  return dump_path + SidecarSuffix(state);
}

}  // namespace

const wchar_t* SidecarSuffix(DumpState state) {
  switch (state) {
    case DumpState::kPending:
      return kPendingSuffix;
    case DumpState::kRejected:
      return kRejectedSuffix;
    case DumpState::kUploaded:
      return kUploadedSuffix;
    case DumpState::kDeclined:
      return kDeclinedSuffix;
    case DumpState::kFresh:
      break;
  }
  return nullptr;
}

DumpState StateFromSidecars(bool pending, bool rejected, bool uploaded, bool declined) {
  if (uploaded) return DumpState::kUploaded;
  if (rejected) return DumpState::kRejected;
  if (declined) return DumpState::kDeclined;
  if (pending) return DumpState::kPending;
  return DumpState::kFresh;
}

std::string ComposeSidecar(const SidecarRecord& record) {
  std::string text = std::string(kTriesKey) + "=" + std::to_string(record.tries) + "\n";
  text += std::string(kLastKey) + "=" + EscapeLineText(record.last) + "\n";
  if (!record.url.empty()) text += std::string(kUrlKey) + "=" + EscapeLineText(record.url) + "\n";
  for (const FormField& field : record.fields) {
    // A field's name holds no '=': it came from a key=value word or is an
    // annotation's key.
    text += std::string(kFieldKey) + "=" + EscapeLineText(field.name) + "=" +
            EscapeLineText(field.value) + "\n";
  }
  if (record.attachments_taken) text += std::string(kAttachmentsTakenKey) + "=1\n";
  if (record.consent_given) text += std::string(kConsentKey) + "=given\n";
  for (const AttachmentRecord& attachment : record.attachments) {
    text += std::string(kAttachmentKey) + "=" + PercentEscape(attachment.copy_name, kNameSpecials) +
            "=" + PercentEscape(attachment.part_name, kNameSpecials) + "\n";
  }
  return text;
}

SidecarRecord ParseSidecar(const std::string& text) {
  SidecarRecord record;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == kTriesKey) {
      record.tries = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == kLastKey) {
      record.last = UnescapeLineText(value);
    } else if (key == kUrlKey) {
      record.url = UnescapeLineText(value);
    } else if (key == kFieldKey) {
      const size_t split = value.find('=');
      if (split == std::string::npos || split == 0) continue;
      record.fields.push_back(
          {UnescapeLineText(value.substr(0, split)), UnescapeLineText(value.substr(split + 1))});
    } else if (key == kConsentKey) {
      record.consent_given = value == "given";
    } else if (key == kAttachmentsTakenKey) {
      record.attachments_taken = value == "1";
    } else if (key == kAttachmentKey) {
      const size_t split = value.find('=');
      if (split == std::string::npos || split == 0 || split + 1 == value.size()) continue;
      record.attachments.push_back({PercentUnescape(value.substr(0, split), kNameSpecials),
                                    PercentUnescape(value.substr(split + 1), kNameSpecials)});
    }
  }
  return record;
}

bool IsForService(const SidecarRecord& mark, const std::string& own_url, bool own_product) {
  if (mark.url.empty()) return own_product;
  return mark.url == own_url;
}

Verdict JudgeAnswer(DWORD transport_error, DWORD status) {
  if (transport_error != 0) return Verdict::kRetry;
  if (status >= 200 && status < 300) return Verdict::kAccepted;
  // A redirect is not followed (the dump would go where nobody configured
  // it to), and sending again would meet it again.
  if (status >= 300 && status < 500) return Verdict::kRejected;
  return Verdict::kRetry;
}

DumpState ReadDumpState(const std::wstring& dump_path) {
  return StateFromSidecars(FileExists(SidecarPath(dump_path, DumpState::kPending)),
                           FileExists(SidecarPath(dump_path, DumpState::kRejected)),
                           FileExists(SidecarPath(dump_path, DumpState::kUploaded)),
                           FileExists(SidecarPath(dump_path, DumpState::kDeclined)));
}

SidecarRecord ReadSidecarRecord(const std::wstring& dump_path, DumpState state) {
  if (state == DumpState::kFresh) return SidecarRecord();
  UniqueFile file(CreateFileW(SidecarPath(dump_path, state).c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  LARGE_INTEGER size = {};
  if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxSidecarBytes) {
    return SidecarRecord();
  }
  std::string text(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!text.empty() && !ReadFile(file.Get(), &text[0], static_cast<DWORD>(text.size()), &read,
                                 nullptr)) {
    return SidecarRecord();
  }
  text.resize(read);
  return ParseSidecar(text);
}

bool WriteDumpState(const std::wstring& dump_path, DumpState state, const SidecarRecord& record) {
  if (state != DumpState::kFresh) {
    const std::string text = ComposeSidecar(record);
    UniqueFile file(CreateFileW(SidecarPath(dump_path, state).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    if (!WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
      // A sidecar that exists counts, whole or not: a cut one must not stay.
      const DWORD error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
      file.Reset();
      DeleteFileW(SidecarPath(dump_path, state).c_str());
      SetLastError(error);
      return false;
    }
  }
  // An older sidecar left behind is outranked by the new one; only when
  // none is written does a leftover change the state.
  DWORD leftover_error = ERROR_SUCCESS;
  for (DumpState other : kSidecarStates) {
    if (other == state || DeleteFileW(SidecarPath(dump_path, other).c_str())) continue;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) leftover_error = error;
  }
  if (state != DumpState::kFresh || leftover_error == ERROR_SUCCESS) return true;
  SetLastError(leftover_error);
  return false;
}

bool RemoveSidecars(const std::wstring& dump_path) {
  return WriteDumpState(dump_path, DumpState::kFresh, {});
}

}  // namespace reporter
}  // namespace crash
