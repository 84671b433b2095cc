/*
 * Gets a user's yes or no to sending a crash report, from a remembered line of text or from a
 * window. RememberedChoice and RememberChoice work on text alone, while ReadConsentFile and
 * WriteConsentFile carry that text from and to the disk, so a change is a read, an edit and a
 * write. AskConsent builds the window and pumps messages until ConsentProc, which reaches the
 * caller's WindowState through the window's user data, marks it done. The window only reports that
 * the answer should be remembered; storing it is a separate call.
 */
#include "consent.h"

#include <sstream>

#include "win/text.h"
#include "win/win.h"

namespace crash {
namespace reporter {
namespace {

// Both words are written to the file and compared exactly, so changing one makes the lines already
// stored read as no choice.
constexpr char kSendWord[] = "send";
constexpr char kDeclineWord[] = "decline";
// What a product's name escapes on its line.
constexpr char kConsentSpecials[] = "%=\r\n";
// 1,048,576 bytes. A larger file is read as if it were empty, and the bound keeps the size within
// the DWORD that ReadFile takes.
constexpr DWORD kMaxConsentFileBytes = 1 << 20;

// The window's pieces, in pixels at 96 dpi.
constexpr int kMargin = 12;
constexpr int kTextWidth = 460;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 28;
constexpr int kCheckHeight = 22;
constexpr int kGap = 10;
constexpr UINT_PTR kTimeoutTimer = 1;

// IsDialogMessageW turns Esc into a command with IDCANCEL, so Esc declines, while the title bar's
// close button leaves no answer.
enum ControlId : int {
  kSendButton = IDOK,
  kDeclineButton = IDCANCEL,
  kRememberBox = 100,
  kTextLabel = 101,
};

// Lives on AskConsent's stack and is reached by ConsentProc through a pointer. Both run on the
// same thread, so no lock is needed.
struct WindowState {
  ConsentAnswer answer;
  HWND remember = nullptr;
  bool done = false;
};

// Anything but kSend becomes the decline word, so kNone must be sorted out before the call, as
// RememberChoice does.
std::string ChoiceWord(Choice choice) { return choice == Choice::kSend ? kSendWord : kDeclineWord; }

LRESULT CALLBACK ConsentProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until WM_NCCREATE has stored the pointer. Windows sends some messages before that one,
  // hence the null checks below.
  auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      // Goes on to DefWindowProcW, whose result lets the creation continue; returning 0 here would
      // make CreateWindowExW fail.
      break;
    }
    case WM_COMMAND:
      if (state == nullptr) break;
      if (LOWORD(wparam) == kSendButton || LOWORD(wparam) == kDeclineButton) {
        state->answer.choice = LOWORD(wparam) == kSendButton ? Choice::kSend : Choice::kDecline;
        // The box must be asked before DestroyWindow, which takes the child windows with it.
        state->answer.remember =
            SendMessageW(state->remember, BM_GETCHECK, 0, 0) == BST_CHECKED;
        DestroyWindow(window);
        return 0;
      }
      break;
    case WM_TIMER:
      if (state != nullptr && wparam == kTimeoutTimer) {
        // The choice stays kNone. AskConsent compares this exact text to put the seconds in, so
        // the two must change together.
        state->answer.why = "no answer in time";
        DestroyWindow(window);
        return 0;
      }
      break;
    case WM_CLOSE:
      // Closed without a choice: asked again at a later start.
      if (state != nullptr) state->answer.why = "the window was closed without an answer";
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // Ends AskConsent's loop by a flag, so no WM_QUIT is left in the thread's queue to end a
      // later loop.
      if (state != nullptr) state->done = true;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND Control(HWND parent, const wchar_t* kind, const wchar_t* text, DWORD style, int id, int x,
             int y, int width, int height, HFONT font) {
  // For a child window the menu argument carries the control's id, which comes back in the low
  // word of WM_COMMAND's wparam.
  HWND control = CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                                 parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
  if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return control;
}

// Whether this process's window station is one a user sees (a service's
// is not).
bool DesktopIsInteractive() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  // A failed query counts as interactive; creating the window then decides.
  if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

std::wstring ConsentTitle(const std::wstring& product) {
  return product + L": send a crash report?";
}

std::wstring GroupedNumber(uint64_t value) {
  std::wstring digits = std::to_wstring(value);
  // `at` counts the leading digits not yet grouped, and working from the right keeps them in
  // place: 1234567 gets a comma at 4, then at 1, and becomes 1,234,567. Up to three digits stay as
  // they are.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, L",");
  return digits;
}

std::wstring ConsentText(const std::wstring& product, uint64_t dump_bytes,
                         const std::vector<FormField>& fields,
                         const std::vector<AttachmentSummary>& attachments) {
  std::wstring text = product + L" stopped working. A report of the crash can go to its "
                      L"developers, to help them fix it. It holds:\r\n\r\n";
  text += L"\x2022 the crash dump, " + GroupedNumber(dump_bytes) +
          L" bytes: the program's state and memory at the crash\r\n";
  text += L"\x2022 these fields:";
  for (size_t i = 0; i < fields.size(); ++i) {
    // The first field follows the colon after a space, the later ones after a comma, as in "these
    // fields: a=1, b=2".
    text += (i == 0 ? L" " : L", ") + Wide(fields[i].name) + L"=" + Wide(fields[i].value);
  }
  text += L"\r\n";
  if (attachments.empty()) {
    text += L"\x2022 no attached files\r\n";
  } else {
    text += L"\x2022 attached files:";
    for (size_t i = 0; i < attachments.size(); ++i) {
      text += (i == 0 ? L" " : L", ") + Wide(attachments[i].name) + L" (" +
              GroupedNumber(attachments[i].size) + L" bytes)";
    }
    text += L"\r\n";
  }
  return text;
}

Choice RememberedChoice(const std::string& text, const std::string& product) {
  // The "=" is part of the key, so a product App does not match the line "App2=send".
  const std::string key = PercentEscape(product, kConsentSpecials) + "=";
  std::istringstream lines(text);
  std::string line;
  Choice choice = Choice::kNone;
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::string word = line.substr(key.size());
    // The last line with a known word wins. An unknown word leaves the choice found so far.
    if (word == kSendWord) choice = Choice::kSend;
    if (word == kDeclineWord) choice = Choice::kDecline;
  }
  return choice;
}

std::string RememberChoice(const std::string& text, const std::string& product, Choice choice) {
  const std::string key = PercentEscape(product, kConsentSpecials) + "=";
  std::istringstream lines(text);
  std::string line;
  std::string out;
  while (std::getline(lines, line)) {
    // Drops every earlier line of this product, duplicates included, and blank lines too. Setting
    // A to decline in "A=send, B=send" (one per line) leaves B=send followed by A=decline; kNone
    // just forgets A.
    if (line.empty() || line.compare(0, key.size(), key) == 0) continue;
    out += line + "\n";
  }
  if (choice != Choice::kNone) out += key + ChoiceWord(choice) + "\n";
  return out;
}

std::string ReadConsentFile(const std::wstring& dir) {
  UniqueFile file(CreateFileW((dir + L"\\" + kConsentFileName).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size = {};
  // A missing, unreadable or oversized file gives empty text, which RememberedChoice takes as no
  // choice.
  if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxConsentFileBytes) {
    return std::string();
  }
  std::string text(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!text.empty() &&
      !ReadFile(file.Get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr)) {
    return std::string();
  }
  // The file may have become shorter since its size was taken; without this the text would end in
  // NULs.
  text.resize(read);
  return text;
}

bool WriteConsentFile(const std::wstring& dir, const std::string& text) {
  const std::wstring path = dir + L"\\" + kConsentFileName;
  const std::wstring aside = path + L".new";
  {
    // The inner block closes this handle before the move, which would otherwise fail against a
    // file opened without sharing. A second writer meanwhile cannot open the same name and returns
    // false.
    UniqueFile file(CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // A short write is a failure as well. The real file is then untouched, and the next attempt
    // overwrites the leftover.
    if (!file ||
        !WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
      return false;
    }
  }
  return MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

ConsentAnswer AskConsent(const std::wstring& title, const std::wstring& text, DWORD timeout_ms) {
  WindowState state;
  if (!DesktopIsInteractive()) {
    state.answer.why = "no interactive desktop";
    return state.answer;
  }
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = ConsentProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kConsentWindowClass;
  // A second question in the same process finds the class already registered, which is no error.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    state.answer.why = "cannot register the window class, error " + std::to_string(GetLastError());
    return state.answer;
  }
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

  // The text's height at the window's width, so that all of it shows.
  RECT text_rect = {0, 0, kTextWidth, 0};
  if (HDC screen = GetDC(nullptr)) {
    HGDIOBJ old = SelectObject(screen, font);
    // DT_CALCRECT draws nothing and only sets the rectangle. DT_NOPREFIX has to match the label's
    // SS_NOPREFIX, so that an & in a name is measured as it is shown.
    DrawTextW(screen, text.c_str(), -1, &text_rect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
  }
  const int text_height = text_rect.bottom + 4;
  // Stacked from the top: a text height of 100 puts the box at 12 + 100 + 10 = 122, the buttons at
  // 122 + 22 + 10 = 154 and the client's bottom at 154 + 28 + 12 = 194.
  const int check_y = kMargin + text_height + kGap;
  const int buttons_y = check_y + kCheckHeight + kGap;
  const int client_width = kMargin * 2 + kTextWidth;
  const int client_height = buttons_y + kButtonHeight + kMargin;
  const DWORD style = WS_CAPTION | WS_SYSMENU | WS_POPUP;
  RECT frame = {0, 0, client_width, client_height};
  // Takes the same styles as the creation below, or the client area would not come out at the size
  // laid out. The left and top edges turn negative, so the size is a difference.
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_TOPMOST | WS_EX_DLGMODALFRAME);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, kConsentWindowClass,
                                title.c_str(), style, x > 0 ? x : 0, y > 0 ? y : 0, width, height,
                                nullptr, nullptr, GetModuleHandleW(nullptr), &state);
  if (window == nullptr) {
    // Under Wine without a display no window can be made at all.
    state.answer.why = "no interactive desktop (no window, error " + std::to_string(GetLastError()) + ")";
    return state.answer;
  }
  Control(window, L"STATIC", text.c_str(), SS_LEFT | SS_NOPREFIX, kTextLabel, kMargin, kMargin,
          kTextWidth, text_height, font);
  state.remember = Control(window, L"BUTTON", L"&Remember my choice for this program",
                           BS_AUTOCHECKBOX | WS_TABSTOP, kRememberBox, kMargin, check_y, kTextWidth,
                           kCheckHeight, font);
  // 484 - 12 - 192 - 10 = 270, which puts the second button at 376 and its right edge at 472, one
  // margin from the side.
  const int send_x = client_width - kMargin - 2 * kButtonWidth - kGap;
  HWND send = Control(window, L"BUTTON", L"&Send", BS_DEFPUSHBUTTON | WS_TABSTOP, kSendButton,
                      send_x, buttons_y, kButtonWidth, kButtonHeight, font);
  Control(window, L"BUTTON", L"&Don't send", BS_PUSHBUTTON | WS_TABSTOP, kDeclineButton,
          send_x + kButtonWidth + kGap, buttons_y, kButtonWidth, kButtonHeight, font);
  // With no callback the timer arrives as WM_TIMER in ConsentProc.
  SetTimer(window, kTimeoutTimer, timeout_ms, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  if (send != nullptr) SetFocus(send);

  MSG message;
  while (!state.done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW gives -1 on an error, which a plain truth test would take for a message.
    if (got == 0 || got == -1) break;
    // Tab, Enter, Esc and the underlined letters work as in a dialog.
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Reached when the loop broke off before the window was destroyed, so the caller still gets a
  // reason.
  if (state.answer.choice == Choice::kNone && state.answer.why.empty()) {
    state.answer.why = "the window ended without an answer";
  }
  if (state.answer.why == "no answer in time") {
    state.answer.why = "no answer within " + std::to_string(timeout_ms / 1000) + " s";
  }
  return state.answer;
}

}  // namespace reporter
}  // namespace crash
