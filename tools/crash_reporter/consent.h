// Asking the user before a dump goes: what the question says, the choice a
// user asked to be remembered (crash_reporter.consent in the dump folder,
// one "PRODUCT=send" or "PRODUCT=decline" line per product), and the
// window that asks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "upload_form.h"

namespace crash {
namespace reporter {

constexpr wchar_t kConsentFileName[] = L"crash_reporter.consent";
constexpr wchar_t kConsentWindowClass[] = L"crash_reporter_consent";

enum class Choice {
  kNone,     // nothing remembered, or no answer
  kSend,
  kDecline,
};

struct AttachmentSummary {
  std::string name;
  uint64_t size = 0;
};

// The window's title: "PRODUCT: send a crash report?".
std::wstring ConsentTitle(const std::wstring& product);

// What the window says will be sent: the product, the dump's size, every
// field with its value, every attachment with its size.
std::wstring ConsentText(const std::wstring& product, uint64_t dump_bytes,
                         const std::vector<FormField>& fields,
                         const std::vector<AttachmentSummary>& attachments);

// "1,234,567".
std::wstring GroupedNumber(uint64_t value);

// The remembered choice of `product` in the file's text.
Choice RememberedChoice(const std::string& text, const std::string& product);
// The file's text with `product`'s choice set (other products' lines kept).
std::string RememberChoice(const std::string& text, const std::string& product, Choice choice);

// The folder's file, and a change of it: written aside and moved into place,
// so that a reader never sees half of it.
std::string ReadConsentFile(const std::wstring& dir);
bool WriteConsentFile(const std::wstring& dir, const std::string& text);

struct ConsentAnswer {
  Choice choice = Choice::kNone;
  bool remember = false;
  // Why there is no answer: "no interactive desktop", "no answer within 600 s"...
  std::string why;
};

// Shows the window and waits for the user, at most `timeout_ms`.
ConsentAnswer AskConsent(const std::wstring& title, const std::wstring& text, DWORD timeout_ms);

}  // namespace reporter
}  // namespace crash
