/*
 * Takes one dump, or a folder's pending dumps, from claim to final mark. RunForDump and RunFlush
 * drive a DumpSender, whose Send holds the dump open while it reads its state, takes its
 * attachments, checks the daily limit and consent, posts the form and marks the outcome. The state
 * lives in sidecar files beside the dump, so it outlasts the process and is what a later start
 * goes by. Results come back as SendResult values, which become counts in FlushPending and exit
 * codes in the entry points. Retention, where it is applied, runs after the sending.
 */
#include "reporter_run.h"

#include <stdlib.h>
#include <windows.h>

#include <psapi.h>

#include <string>
#include <vector>

#include "consent.h"
#include "crash_attachments.h"
#include "dump/dump_retention.h"
#include "http_upload.h"
#include "upload_form.h"
#include "upload_quota.h"
#include "upload_state.h"
#include "win/win.h"

namespace crash {
namespace reporter {
namespace {

// The pause between two attempts of RunForDump to claim a dump that another process holds.
// BusyWaitMs adds ten of them as slack.
constexpr DWORD kBusyPollMs = 200;

// What became of one dump. kAccepted has two readings: from Send it means that the service took
// the dump, from AskToSend only that the dump may go.
enum class SendResult {
  kAccepted,
  kRejected,
  kPending,
  kBusy,        // another reporter holds the dump
  kGone,        // no longer there: delivered or removed by another reporter
  kNotSent,     // rejected or delivered before: not sent again
  kUnreadable,  // the dump could not be opened or read
  kHeldBack,    // the product's daily uploads are used up: left pending
  kDeclined,    // the user (or consent=never) said no: kept, marked declined
  kNoConsent,   // no answer to the question: left pending
};

// The dump opened for reading, shared with nobody: while it is held no
// other reporter sends it, changes its state or removes it, and the hold
// ends with the process whatever happens to it.
UniqueFile ClaimDump(const std::wstring& path, DWORD& error) {
  // Share mode 0 makes any second open fail with a sharing violation, which ClaimFailure reads as
  // kBusy. DELETE is asked for already here because Accepted removes the file through this very
  // handle, and a handle without that right could not do it.
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  error = file ? 0 : GetLastError();
  return file;
}

// Unescaped UTF-8, for form fields and records, where the value has to stay as it is.
std::string Text(const std::wstring& text) { return Utf8(text); }
// A value from the host, the folder or the command line, for the log.
std::string Logged(const std::wstring& text) { return Utf8(EscapeLogValue(text)); }

// Fills the random bytes one unsigned int at a time and has MakeBoundary turn them into the
// boundary. Each round writes four bytes, so kBoundaryRandomBytes has to stay a multiple of four,
// or the last round would write past the array.
std::string NewBoundary() {
  uint8_t random[kBoundaryRandomBytes] = {};
  for (size_t i = 0; i < sizeof(random); i += sizeof(unsigned int)) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) {
      // Unique still: the time and the process, if not unforeseeable.
      LARGE_INTEGER counter = {};
      QueryPerformanceCounter(&counter);
      // Mixing in i keeps the words of one boundary apart even if the counter stands still between
      // rounds: i = 0 contributes nothing, i = 4 contributes 0x78DDE6E4, the low 32 bits of the
      // product.
      value = static_cast<unsigned int>(counter.QuadPart) ^ (GetCurrentProcessId() << 16) ^
              static_cast<unsigned int>(i * 0x9E3779B9u);
    }
    for (size_t byte = 0; byte < sizeof(value); ++byte) {
      // Lowest byte first: 0x11223344 is stored as 0x44, 0x33, 0x22, 0x11.
      random[i + byte] = static_cast<uint8_t>(value >> (byte * 8));
    }
  }
  return MakeBoundary(random);
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency = {};
  QueryPerformanceFrequency(&frequency);
  // Both sides become double before the division, which keeps the fraction: 5000000 ticks at
  // 10000000 a second are 0.5.
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// One line of the answer's body for the log.
std::string AnswerText(const std::string& body) {
  // The cut comes before the trimming, so a long answer costs no more than these bytes. A short
  // one such as "ab12" with a line end after it is shown as ab12.
  constexpr size_t kShownBytes = 200;
  std::string shown = body.substr(0, kShownBytes);
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r' || shown.back() == ' ')) {
    shown.pop_back();
  }
  // Goes through wide text because EscapeLogValue works on that. An answer whose shown part is
  // only spaces and line ends reads "(empty)".
  return shown.empty() ? "(empty)" : Utf8(EscapeLogValue(Wide(shown)));
}

// The product a dump was sent for: its own field (a pending dump keeps its
// crash's), else this start's.
std::string ProductOf(const std::vector<FormField>& fields, const std::string& fallback) {
  for (const FormField& field : fields) {
    // The first product field decides, even with an empty value; the fallback serves only a form
    // without one.
    if (field.name == "product") return field.value;
  }
  return fallback;
}

// What the reporter knows of the dump it was started for before its first
// start for it: the fields of the form and the host's attachments.
struct FreshDump {
  std::vector<FormField> fields;
  std::vector<std::wstring> attachments;
};

// Sends or marks one dump for each call, claiming it at the start and letting go on return. It
// holds references, so the settings, the log and the stats must outlive it. Each try overwrites
// the stats, which therefore end up describing the last body posted, not a sum.
class DumpSender {
 public:
  DumpSender(const Settings& settings, ReporterLog& log, UploadStats& stats)
      : settings_(settings), log_(log), stats_(stats) {}

  // Sends the dump at `path` in up to 1 + delays tries. A fresh dump gets
  // `fresh`'s fields and copies of its attachments; a pending one what its
  // sidecar kept.
  SendResult Send(const std::wstring& path, const FreshDump& fresh,
                  const std::vector<DWORD>& delays);

  // Marks a fresh dump pending with `fresh`'s fields and attachments,
  // without sending it.
  SendResult MarkPending(const std::wstring& path, const FreshDump& fresh, const std::string& why);

 private:
  // Copies a fresh dump's attachments beside it, into `record`.
  void TakeAttachments(const std::wstring& path, const FreshDump& fresh, SidecarRecord& record);
  // Whether the dump may go, by consent=, a remembered choice or the
  // user's answer; marks it declined, or keeps it pending, when not.
  SendResult AskToSend(const std::wstring& path, SidecarRecord& record, const std::string& product,
                       uint64_t dump_bytes, const std::vector<std::string>& attachment_names,
                       const std::vector<BodyFile>& attachments);
  // The copies `record` names, opened for sending (and removal); one that
  // is gone is logged and left out.
  void OpenAttachments(const std::wstring& path, const SidecarRecord& record,
                       std::vector<UniqueFile>& handles, std::vector<BodyFile>& files,
                       std::vector<std::string>& names);

  // Follows an upload the service took: records it, marks the dump and, unless keep-uploaded is
  // set, removes it. It needs the open handles since the files are deleted through them. It
  // returns kAccepted whatever fails here, because the service already has the dump.
  SendResult Accepted(UniqueFile& dump, std::vector<UniqueFile>& attachments,
                      const std::wstring& path, const SidecarRecord& record,
                      const std::string& body, const std::string& product);
  // Moves the dump to `state`; a failure is logged, and the caller then
  // removes nothing.
  bool MarkState(const std::wstring& path, DumpState state, const SidecarRecord& record);

  const Settings& settings_;
  ReporterLog& log_;
  UploadStats& stats_;
};

// Separates a dump worth waiting for (kBusy) from one that is no longer there (kGone). Other
// errors, such as a denied access, become kUnreadable, for which RunForDump does not wait.
SendResult ClaimFailure(DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return SendResult::kBusy;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return SendResult::kGone;
  return SendResult::kUnreadable;
}

bool DumpSender::MarkState(const std::wstring& path, DumpState state,
                           const SidecarRecord& record) {
  if (WriteDumpState(path, state, record)) return true;
  // Read first, since building the log line could replace the thread's last error.
  const DWORD error = GetLastError();
  // The + 1 steps over the suffix's leading dot, so that the line says "pending" and not
  // ".pending".
  log_.Write("cannot mark " + Logged(FileNameOf(path)) + " " + Logged(SidecarSuffix(state) + 1) +
             " (error " + std::to_string(error) + "); it stays as it was");
  return false;
}

void DumpSender::TakeAttachments(const std::wstring& path, const FreshDump& fresh,
                                 SidecarRecord& record) {
  const std::wstring dir = FolderOf(path);
  const std::wstring dump_name = FileNameOf(path);
  // Holds even when every copy below fails: it says that the taking was done, and Send asks for it
  // before calling here.
  record.attachments_taken = true;
  size_t index = 0;
  for (const std::wstring& attached : fresh.attachments) {
    // The index counts attachments, not successes: when the first cannot be copied, the second is
    // still number 2.
    const std::wstring copy_name = AttachmentCopyName(dump_name, ++index, attached);
    // Sending works from the copy, so a later start does not depend on the original still being
    // there or unchanged.
    const CopyOutcome copy = CopyAttachment(attached, dir + L"\\" + copy_name);
    if (!copy.copied) {
      log_.Write("attachment " + Logged(attached) + " of " + Logged(dump_name) + " not taken: " +
                 copy.problem);
      continue;
    }
    const std::string part = Text(FileNameOf(attached));
    // Two names are kept: the copy's, to find the file beside the dump again, and the original's,
    // which becomes the name of the form part.
    record.attachments.push_back({Text(copy_name), part});
    // One such field for each file that was cut, with the part's name as its value, so that the
    // receiver can tell which parts are incomplete.
    if (copy.truncated) record.fields.push_back({kTruncatedField, part});
    log_.Write("attachment " + Logged(attached) + " of " + Logged(dump_name) + " copied as " +
               Logged(copy_name) + " (" + std::to_string(copy.original_size) + " bytes" +
               (copy.truncated ? ", cut to its last " + std::to_string(kMaxAttachmentBytes) : "") +
               ")");
  }
}

// Fills the three vectors in step: entry i of files and of names belongs to handle i, and an
// attachment that is left out is missing from all three. The entries of files only borrow their
// handles, so the handles vector has to live until the last try is over.
void DumpSender::OpenAttachments(const std::wstring& path, const SidecarRecord& record,
                                 std::vector<UniqueFile>& handles, std::vector<BodyFile>& files,
                                 std::vector<std::string>& names) {
  const std::wstring dir = FolderOf(path);
  const std::wstring dump_name = FileNameOf(path);
  for (const AttachmentRecord& attachment : record.attachments) {
    const std::wstring copy_name = Wide(attachment.copy_name);
    // Only a sidecar of this dump, in its folder: a record is a file anyone
    // with the folder could have written.
    if (!IsSidecarOf(copy_name, dump_name) ||
        copy_name.find_first_of(L"\\/:") != std::wstring::npos) {
      log_.Write("attachment copy " + Logged(copy_name) + " of " + Logged(dump_name) +
                 " is not the dump's own; not sent");
      continue;
    }
    // Other readers may share a copy; the exclusive hold is on the dump itself. DELETE is there
    // for Accepted, which removes the copy through this handle.
    UniqueFile file(CreateFileW((dir + L"\\" + copy_name).c_str(), GENERIC_READ | DELETE,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size = {};
    if (!file || !GetFileSizeEx(file.Get(), &size)) {
      log_.Write("attachment copy " + Logged(copy_name) + " cannot be read (error " +
                 std::to_string(GetLastError()) + "); the dump goes without it");
      continue;
    }
    // The handle value is taken before the move further down, after which `file` no longer owns
    // it.
    files.push_back({file.Get(), static_cast<uint64_t>(size.QuadPart)});
    names.push_back(attachment.part_name);
    handles.push_back(std::move(file));
  }
}

// Settles the question in a fixed order: consent=always or a consent already in the record, then
// consent=never, then the choice remembered for the product in this folder, and the window last.
// Send goes on only after kAccepted; for any other result the outcome has been logged here.
SendResult DumpSender::AskToSend(const std::wstring& path, SidecarRecord& record,
                                 const std::string& product, uint64_t dump_bytes,
                                 const std::vector<std::string>& attachment_names,
                                 const std::vector<BodyFile>& attachments) {
  const std::string name = Logged(FileNameOf(path));
  const std::wstring dir = FolderOf(path);
  // A consent in the sidecar outranks the present setting: a dump the user agreed to, whose upload
  // then failed, goes at a later start without a second question.
  if (settings_.consent == ConsentMode::kAlways || record.consent_given) {
    return SendResult::kAccepted;
  }
  std::string why = "consent=never";
  // These two start out as the answer for consent=never, and asking mode replaces both.
  Choice choice = Choice::kDecline;
  if (settings_.consent == ConsentMode::kAsk) {
    choice = RememberedChoice(ReadConsentFile(dir), product);
    why = "the choice remembered for " + Logged(Wide(product));
  }
  // Reached with kNone only in asking mode, when no choice is remembered for the product.
  if (choice == Choice::kNone) {
    std::vector<AttachmentSummary> summaries;
    for (size_t i = 0; i < attachments.size(); ++i) {
      summaries.push_back({attachment_names[i], attachments[i].size});
    }
    log_.Write("asking whether to send " + name);
    // The dump stays claimed while the window is open, so another reporter that comes to it
    // meanwhile finds it busy and cannot ask the same question.
    const ConsentAnswer answer =
        AskConsent(ConsentTitle(Wide(product)),
                   ConsentText(Wide(product), dump_bytes, record.fields, summaries),
                   settings_.consent_timeout_ms);
    if (answer.choice == Choice::kNone) {
      record.last = "waiting for consent: " + answer.why;
      // No answer is not a refusal: the mark is pending and not declined, which is what lets a
      // later start ask again.
      MarkState(path, DumpState::kPending, record);
      log_.Write("pending " + name + ": no consent (" + answer.why + "); asked again later");
      return SendResult::kNoConsent;
    }
    choice = answer.choice;
    why = choice == Choice::kSend ? "the user said Send" : "the user said Don't send";
    if (answer.remember) {
      // The file is read again and not reused from above: the window may have been open for
      // minutes, and a choice that another reporter stored in that time would otherwise be
      // overwritten.
      if (WriteConsentFile(dir, RememberChoice(ReadConsentFile(dir), product, choice))) {
        log_.Write("remembered for " + Logged(Wide(product)) + ": " +
                   (choice == Choice::kSend ? "send" : "don't send"));
      } else {
        log_.Write("cannot remember the choice for " + Logged(Wide(product)) + " in " +
                   Text(kConsentFileName) + ": error " + std::to_string(GetLastError()));
      }
    }
  }
  if (choice == Choice::kSend) {
    // Written before the upload, so that the consent survives a failed one. If the mark fails,
    // that is logged and the sending still goes on.
    record.consent_given = true;
    MarkState(path, DumpState::kPending, record);
    log_.Write("sending " + name + ": " + why);
    return SendResult::kAccepted;
  }
  record.last = "declined: " + why;
  // Without the mark nothing on disk says that the dump was declined, so the result is kNoConsent
  // and the run does not report a refusal that was not kept.
  if (!MarkState(path, DumpState::kDeclined, record)) return SendResult::kNoConsent;
  log_.Write("declined " + name + ": " + why + "; kept, never sent");
  return SendResult::kDeclined;
}

SendResult DumpSender::MarkPending(const std::wstring& path, const FreshDump& fresh,
                                   const std::string& why) {
  DWORD error = 0;
  UniqueFile dump = ClaimDump(path, error);
  if (!dump) return ClaimFailure(error);
  // Only a fresh dump is marked. One that already has a state keeps its record, with the fields
  // and the number of tries in it.
  if (ReadDumpState(path) != DumpState::kFresh) return SendResult::kNotSent;
  SidecarRecord record;
  record.last = why;
  // Empty when the start had no url=. Such a mark names no service, and whether a later flush
  // takes it up is for IsForService to decide.
  record.url = Text(settings_.url);
  record.fields = fresh.fields;
  TakeAttachments(path, fresh, record);
  // The result is the same with and without the mark; MarkState has logged its own failure, so
  // only the success line is left out.
  if (!MarkState(path, DumpState::kPending, record)) return SendResult::kPending;
  log_.Write("pending " + Logged(FileNameOf(path)) + ": " + why);
  return SendResult::kPending;
}

SendResult DumpSender::Send(const std::wstring& path, const FreshDump& fresh,
                            const std::vector<DWORD>& delays) {
  const std::string name = Logged(FileNameOf(path));
  DWORD error = 0;
  UniqueFile dump = ClaimDump(path, error);
  if (!dump) {
    const SendResult failure = ClaimFailure(error);
    // Only this failure is logged here. RunForDump asks again every 200 ms while the dump is busy,
    // and a line for each attempt would fill the log; busy and gone are reported by the callers.
    if (failure == SendResult::kUnreadable) {
      log_.Write("cannot open " + name + ": error " + std::to_string(error));
    }
    return failure;
  }
  // Looked at only now that the dump is held: another reporter may have
  // finished with it a moment ago.
  const DumpState state = ReadDumpState(path);
  // These three states are final: a dump in one of them is not offered again, even when it is
  // named on the command line.
  if (state == DumpState::kUploaded || state == DumpState::kRejected ||
      state == DumpState::kDeclined) {
    return SendResult::kNotSent;
  }
  SidecarRecord record = ReadSidecarRecord(path, state);
  // A pending dump keeps the fields of its own crash, and only a record without any takes this
  // start's. FlushPending hands in no fields, so there an empty record stays empty.
  if (state == DumpState::kFresh || record.fields.empty()) record.fields = fresh.fields;
  // Replaces the url in the record, so a dump left pending now is marked for the service of this
  // start.
  record.url = Text(settings_.url);
  if (state == DumpState::kFresh && !record.attachments_taken) {
    TakeAttachments(path, fresh, record);
  }
  // Pending from the start: a reporter that dies on the way leaves it to
  // the next one.
  if (state == DumpState::kFresh) {
    record.last = "not sent yet";
    MarkState(path, DumpState::kPending, record);
  }

  const std::string product = ProductOf(record.fields, Text(settings_.product));
  if (settings_.max_uploads_per_day != 0) {
    const uint32_t recent =
        CountRecentUploads(ReadUploadRecords(FolderOf(path)), product, NowTicks());
    // With a limit of 10, nine recent uploads let this one go as the tenth, and ten hold it back.
    // The check comes before the consent question, so nobody is asked about a dump that could not
    // go now anyway.
    if (recent >= settings_.max_uploads_per_day) {
      record.last = "over the daily limit";
      MarkState(path, DumpState::kPending, record);
      log_.Write("held back " + name + ": " + std::to_string(recent) + " uploads of " +
                 Logged(Wide(product)) +
                 " in the last 24 hours (max-uploads-per-day " +
                 std::to_string(settings_.max_uploads_per_day) +
                 "); pending until the window allows");
      return SendResult::kHeldBack;
    }
  }

  LARGE_INTEGER size = {};
  // Asked of the held handle: nobody else can open the file for writing meanwhile, so the size
  // stays true for every try.
  if (!GetFileSizeEx(dump.Get(), &size)) {
    log_.Write("cannot read " + name + ": error " + std::to_string(GetLastError()));
    return SendResult::kUnreadable;
  }
  const uint64_t file_size = static_cast<uint64_t>(size.QuadPart);
  std::vector<UniqueFile> attachment_handles;
  std::vector<BodyFile> attachments;
  std::vector<std::string> attachment_names;
  OpenAttachments(path, record, attachment_handles, attachments, attachment_names);
  uint64_t attachment_bytes = 0;
  for (const BodyFile& attachment : attachments) attachment_bytes += attachment.size;
  // Comes after the attachments are opened, because the window lists the files that would really
  // go, with their sizes.
  const SendResult consent =
      AskToSend(path, record, product, file_size, attachment_names, attachments);
  if (consent != SendResult::kAccepted) return consent;
  // Composed once and used for every try; PostForm reads the files from their start each time.
  const UploadForm form =
      ComposeUploadForm(record.fields, Text(kFieldDump), Text(FileNameOf(path)), NewBoundary(),
                        attachment_names);
  const uint64_t total = form.BodyLength(file_size, attachment_bytes);
  // Two delays make three tries. FlushPending passes none, which makes one.
  const size_t tries = delays.size() + 1;

  // Has no end condition of its own: each pass returns on a verdict, returns as the last try, or
  // sleeps and goes round.
  for (size_t attempt = 1;; ++attempt) {
    log_.Write("uploading " + name + " (" + std::to_string(file_size) + " bytes, try " +
               std::to_string(attempt) + " of " + std::to_string(tries) + ") to " +
               Logged(UrlForLog(settings_.url)));
    ProgressClock clock(kProgressIntervalMs, GetTickCount());
    // Captures locals of this pass by reference. That holds because PostForm reports no more
    // progress from an exchange it has left behind.
    const ProgressFn progress = [&](uint64_t sent, uint64_t all) {
      // At the last byte the whole body has passed through, which is the moment the peak is of
      // interest. No 100% line is logged, since the outcome follows.
      if (sent == all) stats_.peak_working_set_sent = PeakWorkingSet();
      if (sent < all && clock.Due(GetTickCount())) {
        log_.Write("sending " + name + ": " + std::to_string(PercentOf(sent, all)) + "% of " +
                   std::to_string(all) + " bytes");
      }
    };
    LARGE_INTEGER started = {};
    QueryPerformanceCounter(&started);
    const UploadAnswer answer =
        PostForm(settings_.url, settings_.timeouts, form, dump.Get(), file_size, attachments,
                 settings_.gzip, progress);
    LARGE_INTEGER ended = {};
    QueryPerformanceCounter(&ended);
    // A try that ended without a known length on the wire is counted with the plain form's length.
    stats_.body_bytes = answer.body_bytes != 0 ? answer.body_bytes : total;
    stats_.seconds = Seconds(started, ended);
    // Counted in the record and so across starts, unlike `attempt`: a dump that failed three times
    // and once more in a flush is logged as pending after 4 tries, though that start said "try 1
    // of 1".
    ++record.tries;

    const std::string outcome = DescribeAnswer(answer);
    switch (JudgeAnswer(answer.error, answer.status)) {
      case Verdict::kAccepted:
        log_.Write("sent " + name + ": " + std::to_string(answer.body_bytes) + " bytes on the wire" +
                   (answer.gzip ? ", gzip" : ", plain"));
        return Accepted(dump, attachment_handles, path, record, answer.body, product);
      case Verdict::kRejected:
        record.last = outcome + ": " + AnswerText(answer.body);
        // The mark is written while this line is being built, so record.last has to be set before
        // it.
        log_.Write("rejected " + name + ": " + record.last +
                   (MarkState(path, DumpState::kRejected, record) ? "; kept, not sent again"
                                                                  : "; kept"));
        return SendResult::kRejected;
      case Verdict::kRetry:
        break;
    }
    // Checked before the delay is looked up, so the last try neither waits nor reads past the end
    // of `delays`.
    if (attempt == tries) {
      record.last = outcome;
      MarkState(path, DumpState::kPending, record);
      log_.Write("pending " + name + " after " + std::to_string(record.tries) + " tries: " +
                 outcome);
      return SendResult::kPending;
    }
    // The first failed try waits delays[0], the second delays[1].
    const DWORD delay = delays[attempt - 1];
    log_.Write("retry " + name + " in " + std::to_string(delay) + " ms: " + outcome);
    // The dump stays claimed during the pause, so no other reporter sends it between two tries.
    Sleep(delay);
  }
}

SendResult DumpSender::Accepted(UniqueFile& dump, std::vector<UniqueFile>& attachments,
                                const std::wstring& path, const SidecarRecord& sent,
                                const std::string& body, const std::string& product) {
  const std::string name = Logged(FileNameOf(path));
  SidecarRecord record = sent;
  record.last = "accepted, id " + AnswerText(body);
  log_.Write("accepted " + name + ": id " + AnswerText(body));
  // Must use the same product name that Send counted with, or the daily limit would miss this
  // upload. A failure is only logged.
  if (!AppendUploadRecord(FolderOf(path), product)) {
    log_.Write("cannot record the upload of " + name + " in " + Text(kUploadRecordsName) +
               ": error " + std::to_string(GetLastError()));
  }
  // Marked first, so that it is never sent again whatever comes next; a
  // dump whose mark failed is kept, since nothing then says it went.
  if (!MarkState(path, DumpState::kUploaded, record)) return SendResult::kAccepted;
  if (settings_.keep_uploaded) return SendResult::kAccepted;

  // Removed through the held handle: no other reporter can slip in between.
  FILE_DISPOSITION_INFO disposition = {TRUE};
  const bool removed = SetFileInformationByHandle(dump.Get(), FileDispositionInfo, &disposition,
                                                  sizeof(disposition)) != 0;
  // Read before Reset, as closing the handle could replace the last error.
  const DWORD error = removed ? 0 : GetLastError();
  // The disposition only marks the file; it goes when the handle closes, so it is closed here and
  // not at the end of Send.
  dump.Reset();
  if (!removed) {
    log_.Write("cannot remove " + name + " (error " + std::to_string(error) +
               "); kept, marked uploaded");
    return SendResult::kAccepted;
  }
  log_.Write("removed " + name + " after its upload");
  // Only after the dump itself is gone: were its mark removed first, a dump that then stayed would
  // look fresh and be sent again.
  if (!RemoveSidecars(path)) {
    log_.Write("cannot remove every sidecar of " + name + " (error " +
               std::to_string(GetLastError()) + ")");
  }
  // The copies sent go with it, each through the handle it was sent from.
  for (UniqueFile& attachment : attachments) {
    // The copies were opened without sharing deletion, so a delete by name would fail while they
    // are held.
    if (!SetFileInformationByHandle(attachment.Get(), FileDispositionInfo, &disposition,
                                    sizeof(disposition))) {
      log_.Write("cannot remove an attachment copy of " + name + " (error " +
                 std::to_string(GetLastError()) + "); it stays");
    }
    attachment.Reset();
  }
  return SendResult::kAccepted;
}

// The tally of one round. Dumps that turned out to be gone or already finished are in none of the
// counts.
struct FlushCounts {
  unsigned delivered = 0;
  unsigned rejected = 0;
  unsigned declined = 0;
  unsigned left = 0;  // still pending afterwards
};

// The folder's pending dumps but `skip`, oldest first, one try each: they
// had their retries. The first that finds the service away ends the round;
// the rest stay pending.
FlushCounts FlushPending(const std::wstring& dir, const std::wstring& skip, const Settings& settings,
                         DumpSender& sender, ReporterLog& log) {
  FlushCounts counts;
  bool service_away = false;
  // Without its PID (a --flush without pid=) the reporter cannot tell its
  // product's dumps, and goes by the service their marks name alone.
  const bool own_product = settings.has_pid && !settings.pid.empty();
  const std::string own_url = Text(settings.url);
  for (const DumpFileInfo& dump :
       ListDumpFiles(dir, own_product ? settings.pid.c_str() : nullptr)) {
    const std::wstring path = dir + L"\\" + dump.name;
    // Compared without regard to case, as Windows compares file names. RunForDump skips its own
    // dump here because it sends that one afterwards with all its retries.
    if (!skip.empty() && CompareStringOrdinal(dump.name.c_str(), -1, skip.c_str(), -1, TRUE) ==
                             CSTR_EQUAL) {
      continue;
    }
    // A first look without holding the dump, to pass over the others cheaply. Send reads the state
    // again once it has the claim, and that reading decides.
    if (ReadDumpState(path) != DumpState::kPending) continue;
    if (!IsForService(ReadSidecarRecord(path, DumpState::kPending), own_url, own_product)) {
      continue;
    }
    // The rest are counted but not tried, so a service that is away costs one try's timeouts and
    // not one for each dump.
    if (service_away) {
      ++counts.left;
      continue;
    }
    // Neither fields nor delays are passed: a pending dump has its own fields and attachments in
    // its sidecar.
    switch (sender.Send(path, {}, {})) {
      case SendResult::kAccepted:
        ++counts.delivered;
        break;
      case SendResult::kRejected:
        ++counts.rejected;
        break;
      case SendResult::kPending:
      case SendResult::kHeldBack:
        ++counts.left;
        // A dump held back by the daily limit ends the round in the same way as a service that
        // does not answer.
        service_away = true;
        break;
      case SendResult::kNoConsent:
        // Does not end the round, unlike the case above: the service may well be there, and the
        // next dump may have its consent already.
        ++counts.left;
        break;
      case SendResult::kDeclined:
        ++counts.declined;
        break;
      case SendResult::kBusy:
        log.Write("skipped " + Logged(dump.name) + ": another reporter is sending it");
        break;
      case SendResult::kUnreadable:
        ++counts.left;
        break;
      case SendResult::kGone:
      case SendResult::kNotSent:
        break;
    }
  }
  if (counts.delivered + counts.rejected + counts.left > 0 || service_away) {
    log.Write("pending dumps: " + std::to_string(counts.delivered) + " delivered, " +
              std::to_string(counts.rejected) + " rejected, " + std::to_string(counts.declined) +
              " declined, " + std::to_string(counts.left) + " still pending");
  }
  return counts;
}

void EnforceRetention(const std::wstring& dir, const Settings& settings,
                      const std::wstring& protected_name, ReporterLog& log) {
  // Only the product's own dumps are ever removed, and they are known by its PID.
  if (!settings.has_pid || settings.pid.empty()) {
    log.Write("limits not applied: no pid= names the product whose dumps they are");
    return;
  }
  // protected_name is the dump this start was for, which the limits must not remove; a flush has
  // none and passes an empty name.
  const RetentionOutcome outcome =
      EnforceDumpRetention(dir, settings.pid, settings.limits, protected_name);
  for (const DumpFileInfo& dump : outcome.removed) {
    log.Write("removed by retention " + Logged(dump.name) + " (" + std::to_string(dump.size) +
              " bytes; limits " + std::to_string(settings.limits.max_dumps) + " dumps, " +
              std::to_string(settings.limits.max_bytes / kBytesPerMegabyte) + " MB, " +
              std::to_string(settings.limits.max_age_days) + " days)");
  }
  for (const std::wstring& unfinished : outcome.removed_unfinished) {
    log.Write("removed by retention " + Logged(unfinished) + ": a dump never finished");
  }
  for (const RetentionFailure& failure : outcome.failed) {
    // kRetentionLinkError is a value of the retention code and not a system error, so it is put
    // into words and not printed as a number.
    log.Write("retention could not remove " + Logged(failure.name) +
              (failure.error == kRetentionLinkError ? std::string(": a link, left alone")
                                                    : ": error " + std::to_string(failure.error)) +
              "; the next oldest is tried");
  }
}

// Writes the settings in force as one line, so that the log by itself explains what the later
// lines did.
void LogStart(const Settings& settings, ReporterLog& log, const std::string& what) {
  std::string line = "started " + what + ": product " + Logged(settings.product) + ", url " +
                     (settings.url.empty() ? std::string("(none)") : Logged(UrlForLog(settings.url))) +
                     ", max-dumps " + std::to_string(settings.limits.max_dumps) + ", max-mb " +
                     std::to_string(settings.limits.max_bytes / kBytesPerMegabyte) +
                     ", max-age-days " + std::to_string(settings.limits.max_age_days) +
                     ", keep-uploaded " + (settings.keep_uploaded ? "1" : "0") + ", gzip " +
                     (settings.gzip ? "1" : "0") + ", max-uploads-per-day " +
                     std::to_string(settings.max_uploads_per_day) + ", consent " +
                     (settings.consent == ConsentMode::kAsk     ? "ask"
                      : settings.consent == ConsentMode::kNever ? "never"
                                                                : "always");
  log.Write(line);
  if (IsUnencryptedUrl(settings.url)) {
    log.Write("the url is http://: the dump and its fields travel unencrypted, readable and "
              "changeable on the way; use https:// beyond this machine");
  }
  // Problems with settings are reported and do not stop the run.
  for (const std::wstring& problem : settings.problems) log.Write("setting " + Logged(problem));
}

// Long enough for another reporter's single try at the dump to end.
DWORD BusyWaitMs(const HttpTimeouts& timeouts) {
  return timeouts.resolve_ms + timeouts.connect_ms + timeouts.send_ms + timeouts.receive_ms +
         kBusyPollMs * 10;
}

// The form's fields (the settings', then the dump's annotations) and the
// attachments of the dump this start is for. Read only while the dump is
// fresh: a dump tried before has all that in its sidecar.
FreshDump ReadFreshDump(const Settings& settings, ReporterLog& log) {
  FreshDump fresh;
  fresh.fields = DumpFormFields(settings);
  // For a dump that was tried before, only the settings' fields are returned, and Send uses them
  // just when its record has none.
  if (ReadDumpState(settings.dump_path) != DumpState::kFresh) return fresh;
  const DumpAnnotations annotations = ReadDumpAnnotations(settings.dump_path);
  const std::string name = Logged(FileNameOf(settings.dump_path));
  if (!annotations.unreadable.empty()) {
    log.Write("no annotations read from " + name + ": " + Logged(Wide(annotations.unreadable)));
  }
  // Damage is not fatal: what was read before it is still merged and sent.
  if (!annotations.damage.empty()) {
    log.Write("annotations of " + name + " damaged: " + Logged(Wide(annotations.damage)) + "; " +
              std::to_string(annotations.fields.size()) + " annotations and " +
              std::to_string(annotations.attachments.size()) + " attachments read before it");
  }
  fresh.fields = MergeFields(fresh.fields, annotations.fields);
  fresh.attachments = annotations.attachments;
  return fresh;
}

}  // namespace

// Returns 0 when the query fails, so the stats show a zero and the run goes on.
uint64_t PeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return counters.PeakWorkingSetSize;
}

int RunForDump(const Settings& settings, ReporterLog& log, UploadStats& stats) {
  const std::wstring dir = FolderOf(settings.dump_path);
  const std::wstring name = FileNameOf(settings.dump_path);
  LogStart(settings, log,
           "for " + Logged(name) + " (pid " + Logged(settings.pid) + ", version " +
               Logged(settings.version) + ")");
  // A folder under that name counts as no dump. This start then ends at once, without a look at
  // pending dumps or limits.
  const DWORD attributes = GetFileAttributesW(settings.dump_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    log.Write("no dump at " + Logged(settings.dump_path) + "; nothing to send");
    return kExitNoDump;
  }

  DumpSender sender(settings, log, stats);
  const FreshDump fresh = ReadFreshDump(settings, log);
  if (settings.url.empty()) {
    // The result is not needed: whatever came of the mark, the exit code says that no url was
    // given.
    sender.MarkPending(settings.dump_path, fresh, "no url= given");
    EnforceRetention(dir, settings, name, log);
    return kExitNoUrl;
  }
  // Earlier dumps go first with one try each; the dump of this start follows with its full
  // retries.
  FlushPending(dir, name, settings, sender, log);

  SendResult result = SendResult::kBusy;
  const DWORD wait_start = GetTickCount();
  for (;;) {
    // Only kBusy brings the loop round again; every other result is final for this start.
    result = sender.Send(settings.dump_path, fresh, settings.retry_delays_ms);
    if (result != SendResult::kBusy) break;
    // The unsigned difference also holds when the tick count wraps during the wait.
    if (GetTickCount() - wait_start >= BusyWaitMs(settings.timeouts)) {
      log.Write("gave up waiting for " + Logged(name) + ": another reporter still holds it");
      break;
    }
    Sleep(kBusyPollMs);
  }
  // Comes after the sending, so a dump that was delivered and removed no longer counts towards the
  // limits.
  EnforceRetention(dir, settings, name, log);

  switch (result) {
    case SendResult::kAccepted:
      return kExitDelivered;
    case SendResult::kRejected:
      return kExitRejected;
    case SendResult::kGone:
      log.Write(Logged(name) + " was delivered or removed by another reporter");
      // Success for the host: another reporter has dealt with the dump.
      return kExitDelivered;
    case SendResult::kNotSent: {
      // kNotSent does not say which final state was found, so it is read again to choose the
      // wording and the exit code.
      const DumpState state = ReadDumpState(settings.dump_path);
      const char* before = state == DumpState::kRejected   ? "rejected"
                           : state == DumpState::kDeclined ? "declined"
                                                           : "delivered";
      log.Write(Logged(name) + " was " + before + " before; not sent again");
      if (state == DumpState::kRejected) return kExitRejected;
      return state == DumpState::kDeclined ? kExitDeclined : kExitDelivered;
    }
    case SendResult::kUnreadable:
      return kExitNoDump;
    case SendResult::kHeldBack:
      return kExitHeldBack;
    case SendResult::kDeclined:
      return kExitDeclined;
    case SendResult::kNoConsent:
      return kExitNoConsent;
    case SendResult::kPending:
    // Still busy after the whole wait ends like pending: this start could not deliver the dump.
    case SendResult::kBusy:
      break;
  }
  return kExitPending;
}

int RunFlush(const Settings& settings, ReporterLog& log, UploadStats& stats) {
  LogStart(settings, log, "--flush " + Logged(settings.flush_dir));
  if (settings.url.empty()) {
    log.Write("no url= given: nothing sent");
    return kExitNoUrl;
  }
  DumpSender sender(settings, log, stats);
  const FlushCounts counts = FlushPending(settings.flush_dir, L"", settings, sender, log);
  EnforceRetention(settings.flush_dir, settings, L"", log);
  // What is left comes before what was rejected: one dump left and two rejected give kExitPending.
  // Declined dumps do not change the code.
  if (counts.left > 0) return kExitPending;
  if (counts.rejected > 0) return kExitRejected;
  return kExitDelivered;
}

}  // namespace reporter
}  // namespace crash
