// Where a dump stands with the service, kept in a small sidecar file beside
// it ("X.dmp.pending", ".rejected", ".uploaded"), and how an answer moves it
// on. A sidecar also carries the dump's form fields, so that a later start
// of the reporter (or --flush) sends a pending dump with its own crash's
// product, version, pid and annotations.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "upload_form.h"

namespace crash {
namespace reporter {

enum class DumpState {
  kFresh,     // no sidecar: not tried yet
  kPending,   // to be sent at a later start
  kRejected,  // the service refused it (4xx): kept, never sent again
  kUploaded,  // accepted; only kept with keep-uploaded=1
  kDeclined,  // the user (or consent=never) said no: kept, never sent
};

constexpr wchar_t kPendingSuffix[] = L".pending";
constexpr wchar_t kRejectedSuffix[] = L".rejected";
constexpr wchar_t kUploadedSuffix[] = L".uploaded";
constexpr wchar_t kDeclinedSuffix[] = L".declined";

// The sidecar's suffix for a state; null for kFresh.
const wchar_t* SidecarSuffix(DumpState state);

// A state change writes the new sidecar before it removes the old one, so
// an interrupted change leaves two: the later state wins (uploaded over
// rejected over declined over pending), and a dump is never sent again
// after a success or a refusal.
DumpState StateFromSidecars(bool pending, bool rejected, bool uploaded, bool declined = false);

// A copy of an attached file beside the dump, sent as a file part.
struct AttachmentRecord {
  std::string copy_name;  // the copy's file name in the dump's folder (UTF-8)
  std::string part_name;  // the attached file's own name: the part's name and file name
};

struct SidecarRecord {
  unsigned tries = 0;
  std::string last;  // the last outcome, for a person reading the folder
  std::string url;   // the service its product named; empty when none was
  std::vector<FormField> fields;
  std::vector<AttachmentRecord> attachments;
  // The attachments were copied (or found missing) at the first start:
  // they are never copied again.
  bool attachments_taken = false;
  // The user said Send: a later try of a pending dump does not ask again.
  bool consent_given = false;
};

// Whether a reporter sending to `own_url` may send the dump whose mark is
// `mark`: only to the service its own product named (the caller looks only
// at dumps of its own product when it knows its PID). A mark that names no
// service (none was given) goes only when `own_product` says the dump
// carries the reporter's own PID.
bool IsForService(const SidecarRecord& mark, const std::string& own_url, bool own_product);

// What a sidecar's (and the collection service's record's) text escapes.
constexpr char kLineSpecials[] = "%\r\n";

// "key=value" lines; '%', CR and LF in a text written as %25, %0D, %0A.
std::string ComposeSidecar(const SidecarRecord& record);
// Lines it does not know are skipped.
SidecarRecord ParseSidecar(const std::string& text);

// What the service's answer means for the dump.
enum class Verdict {
  kAccepted,  // 2xx
  kRejected,  // 4xx, or a redirect (3xx): the same bytes would be refused again
  kRetry,     // no answer (connection, timeout), 5xx or anything else
};
// `transport_error` is 0 when an answer with `status` came.
Verdict JudgeAnswer(DWORD transport_error, DWORD status);

// The dump's state from the sidecars beside `dump_path`.
DumpState ReadDumpState(const std::wstring& dump_path);
// The record of the sidecar of `state` (kFresh: an empty record).
SidecarRecord ReadSidecarRecord(const std::wstring& dump_path, DumpState state);
// Moves the dump to `state` (see StateFromSidecars); false, with the
// system's error, when the new sidecar could not be written, or for
// kFresh when a sidecar could not be removed.
bool WriteDumpState(const std::wstring& dump_path, DumpState state, const SidecarRecord& record);
bool RemoveSidecars(const std::wstring& dump_path);

}  // namespace reporter
}  // namespace crash
