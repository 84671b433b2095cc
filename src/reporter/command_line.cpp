// The bug reporter's command line, composed without touching the platform.
#include "reporter/reporter.h"
#include "reporter/reporter_words.h"

namespace crash {
namespace {

// Appends while the text and its terminator fit; remembers the first
// overflow so that the caller can refuse the whole line.
class LineBuilder {
 public:
  explicit LineBuilder(wchar_t (&out)[kCommandLineUnits]) : out_(out) {}

  void Append(const wchar_t* text) {
    if (text == nullptr) return;
    for (; *text != L'\0'; ++text) {
      if (length_ + 1 >= kCommandLineUnits) {
        overflowed_ = true;
        return;
      }
      out_[length_++] = *text;
    }
  }
  bool overflowed() const { return overflowed_; }

 private:
  wchar_t (&out_)[kCommandLineUnits];
  size_t length_ = 0;
  bool overflowed_ = false;
};

void Clear(wchar_t (&out)[kCommandLineUnits]) {
  for (wchar_t& unit : out) unit = L'\0';
}

// "key=value", the key as a reporter reads it back.
void AppendWord(LineBuilder& line, const wchar_t* key, const wchar_t* value) {
  line.Append(key);
  line.Append(L"=");
  line.Append(value);
}

bool IsEmpty(const wchar_t* text) { return text == nullptr || text[0] == L'\0'; }

}  // namespace

bool ComposeReporterCommandLine(const wchar_t* pid, const wchar_t* vid, const wchar_t* cmd,
                                const wchar_t* para, const wchar_t* dump_path,
                                wchar_t (&out)[kCommandLineUnits]) {
  Clear(out);
  LineBuilder line(out);
  // The command is quoted as a whole, so a path with spaces names one
  // program; its arguments belong in `para`.
  line.Append(L"\"");
  line.Append(cmd);
  line.Append(L"\"  ");
  AppendWord(line, kReporterPidKey, pid);
  line.Append(L" ");
  AppendWord(line, kReporterVersionKey, vid);
  if (!IsEmpty(dump_path)) {
    line.Append(L" \"");
    AppendWord(line, kReporterDumpKey, dump_path);
    line.Append(L"\"");
  }
  if (!IsEmpty(para)) {
    line.Append(L" ");
    line.Append(para);
    line.Append(L" ");
  }
  // A cut line would hand the reporter another dump path or parameters.
  if (line.overflowed()) {
    Clear(out);
    return false;
  }
  return true;
}

}  // namespace crash
