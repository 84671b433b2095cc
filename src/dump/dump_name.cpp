// The dump file's name, the drive rules and the directories on the way to it.
#include "dump/dump_name.h"

#include <sys/stat.h>
#include <wchar.h>

namespace crash {
namespace {

// Fixed widths give 4 + 5 * 2 + 3 = 17 digits: 5 March 2024, 07:08:09.012 becomes
// "20240305070809012". IsOwnDumpName counts on this length to find the digits from the end of a
// name.
constexpr wchar_t kDumpIdFormat[] = L"%4d%02d%02d%02d%02d%02d%03d";
constexpr wchar_t kNameSeparator[] = L"_";
constexpr wchar_t kPathSeparator = L'\\';
constexpr wchar_t kDriveSeparator = L':';
constexpr wchar_t kRefusedNameUnits[] = L"\\/:*?\"<>|";
constexpr wchar_t kNameReplacement = L'_';

// Appends to a fixed buffer and remembers whether everything fitted.
class BoundedText {
 public:
  // `units` must be at least 1, since the terminator is written at once.
  BoundedText(wchar_t* buffer, size_t units) : buffer_(buffer), units_(units) {
    buffer_[0] = L'\0';
  }
  void Append(const wchar_t* text) {
    for (; fits_ && *text != L'\0'; ++text) Append(*text);
  }
  void Append(const wchar_t* text, size_t length) {
    for (size_t i = 0; fits_ && i < length; ++i) Append(text[i]);
  }
  void Append(wchar_t unit) {
    if (!fits_) return;
    // One unit stays reserved for the terminator, so a 260-unit buffer takes 259. After the first
    // refusal nothing more is appended, even a shorter piece that would fit; callers can therefore
    // append everything and ask fits() once at the end.
    if (length_ + 1 >= units_) {
      fits_ = false;
      return;
    }
    buffer_[length_++] = unit;
    buffer_[length_] = L'\0';
  }
  bool fits() const { return fits_; }
  size_t length() const { return length_; }

 private:
  wchar_t* buffer_;
  size_t units_;
  size_t length_ = 0;
  bool fits_ = true;
};

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

bool FitsFileName(wchar_t unit) {
  if (unit < 0x20) return false;
  for (const wchar_t* refused = kRefusedNameUnits; *refused != L'\0'; ++refused) {
    if (*refused == unit) return false;
  }
  return true;
}

// The host's "PID" and "VID" texts become part of a file name: a unit no
// file name can hold would lose the dump, and a separator would move it out
// of the dump directory, so each such unit is written as '_'.
void AppendNamePiece(BoundedText& path, const wchar_t* text) {
  // Writes one unit for each unit read, so the piece is as long as its text; IsOwnDumpName relies
  // on that.
  for (size_t i = 0; text[i] != L'\0'; ++i) {
    wchar_t unit = text[i];
    // Looking one unit ahead is within the text: at worst it reads the terminator, which is no low
    // surrogate. Neighbours come from `text`, not from what was written, so in high, high, low
    // only the first unit is replaced.
    const bool paired = (IsHighSurrogate(unit) && IsLowSurrogate(text[i + 1])) ||
                        (IsLowSurrogate(unit) && i > 0 && IsHighSurrogate(text[i - 1]));
    if ((IsHighSurrogate(unit) || IsLowSurrogate(unit)) && !paired) unit = kNameReplacement;
    if (!FitsFileName(unit)) unit = kNameReplacement;
    path.Append(unit);
  }
}

bool Exists(const wchar_t* path) {
  struct _stat status;
  return _wstat(path, &status) == 0;
}

}  // namespace

bool FormatDumpId(const SYSTEMTIME& utc, wchar_t (&out)[kDumpIdUnits]) {
  // With _TRUNCATE a result that does not fit returns -1 instead of invoking the invalid parameter
  // handler.
  int written = _snwprintf_s(out, kDumpIdUnits, _TRUNCATE, kDumpIdFormat, utc.wYear, utc.wMonth,
                             utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
  if (written >= 0) return true;
  // Only fields no clock produces overflow the id; a cut id would still
  // look like a time, so none is given.
  out[0] = L'\0';
  return false;
}

bool ComposeDumpFilePath(const wchar_t* dir, const wchar_t* pid, const wchar_t* vid,
                         const wchar_t* dump_id, wchar_t (&out)[kPathUnits]) {
  BoundedText path(out, kPathUnits);
  path.Append(OrEmpty(dir));
  path.Append(kPathSeparator);
  AppendNamePiece(path, OrEmpty(pid));
  path.Append(kNameSeparator);
  AppendNamePiece(path, OrEmpty(vid));
  path.Append(kNameSeparator);
  path.Append(OrEmpty(dump_id));
  path.Append(kDumpExtension);
  if (path.fits()) return true;
  // By now the buffer holds the part that fitted, so it has to be cleared.
  out[0] = L'\0';
  return false;
}

bool IsOwnDumpName(const wchar_t* file_name, const wchar_t* pid, const wchar_t* extension) {
  if (pid != nullptr && pid[0] == L'\0') return false;
  wchar_t prefix_units[kPathUnits];
  BoundedText prefix(prefix_units, kPathUnits);
  // Any product's: a PID piece of at least one unit.
  AppendNamePiece(prefix, pid != nullptr ? pid : L"?");
  prefix.Append(kNameSeparator);
  if (!prefix.fits()) return false;
  const size_t name_length = wcslen(file_name);
  const size_t extension_length = wcslen(extension);
  // The PID piece and its separator, the VID's separator, the digits, the extension.
  if (name_length < prefix.length() + 1 + kDumpIdDigits + extension_length) return false;
  if (pid != nullptr && wcsncmp(file_name, prefix_units, prefix.length()) != 0) return false;
  const size_t digits = name_length - extension_length - kDumpIdDigits;
  if (CompareStringOrdinal(file_name + digits + kDumpIdDigits, -1, extension, -1, TRUE) !=
      CSTR_EQUAL) {
    return false;
  }
  // The length check puts this index at or past the end of the prefix, so one '_' cannot serve as
  // both the PID's and the VID's separator.
  if (file_name[digits - 1] != kNameSeparator[0]) return false;
  for (size_t i = digits; i < digits + kDumpIdDigits; ++i) {
    if (file_name[i] < L'0' || file_name[i] > L'9') return false;
  }
  return true;
}

bool ComposeDumpPath(const wchar_t* dir, const ClientInfoEntry* entries, int32_t count,
                     const SYSTEMTIME& utc, wchar_t (&dump_id)[kDumpIdUnits],
                     wchar_t (&out)[kPathUnits]) {
  out[0] = L'\0';
  if (!FormatDumpId(utc, dump_id)) return false;
  return ComposeDumpFilePath(dir, FindClientValue(entries, count, kPidName),
                             FindClientValue(entries, count, kVidName), dump_id, out);
}

SYSTEMTIME NextMillisecond(const SYSTEMTIME& utc) {
  FILETIME file_time = {};
  SYSTEMTIME next = utc;
  // A time that cannot be converted comes back unchanged.
  if (!SystemTimeToFileTime(&utc, &file_time)) return next;
  ULARGE_INTEGER ticks;
  ticks.LowPart = file_time.dwLowDateTime;
  ticks.HighPart = file_time.dwHighDateTime;
  // Adding in ticks lets the carry run through every field: 31 December 23:59:59.999 becomes 1
  // January 00:00:00.000 of the next year.
  ticks.QuadPart += 10000;  // 100-ns units
  file_time.dwLowDateTime = ticks.LowPart;
  file_time.dwHighDateTime = ticks.HighPart;
  FileTimeToSystemTime(&file_time, &next);
  return next;
}

bool HasDriveSeparator(const wchar_t* dir) {
  return dir != nullptr && dir[0] != L'\0' && dir[1] == kDriveSeparator;
}

bool IsAbsoluteDrivePath(const wchar_t* dir) {
  if (!HasDriveSeparator(dir)) return false;
  const wchar_t letter = dir[0];
  const bool is_letter = (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
  // Reading dir[2] is within the text because dir[1] is a colon; "C:" and "C:dumps" both fail
  // here.
  return is_letter && dir[2] == kPathSeparator;
}

void ComputeDumpPath(DumpLocation& location, const ClientInfoEntry* entries, int32_t count,
                     const SYSTEMTIME& utc) {
  const wchar_t* dmpdir = FindClientValue(entries, count, kDmpDirName);
  if (dmpdir != nullptr && dmpdir[0] != L'\0') CopyText(location.dump_dir, kPathUnits, dmpdir);
  // Set whatever the composing below returns, so file_path_text() can be non-null yet empty.
  location.fixed = true;
  ComposeDumpPath(location.dump_dir, entries, count, utc, location.dump_id,
                  location.dump_file_path);
}

bool SplitPath(const wchar_t* path, PathPieces& pieces) {
  pieces.count = 0;
  size_t start = 0;
  size_t i = 0;
  for (;; ++i) {
    // Tested before the read, so no unit past index 259 is touched and the offsets fit in
    // uint16_t.
    if (i >= kPathUnits) {
      pieces.count = 0;
      return false;
    }
    wchar_t unit = path[i];
    if (unit != kPathSeparator && unit != L'\0') continue;
    // "C:\a\\b.dmp" gives (0,2), (3,1) and (6,5). A trailing backslash gives an empty last piece,
    // so the name before it still counts as a directory. Each earlier piece takes at least two
    // units with its backslash, which keeps the count within kMaxPathPieces.
    if (unit == L'\0' || i > start) {
      pieces.items[pieces.count].start = static_cast<uint16_t>(start);
      pieces.items[pieces.count].length = static_cast<uint16_t>(i - start);
      ++pieces.count;
    }
    if (unit == L'\0') return true;
    start = i + 1;
  }
}

bool CreateDumpDirectories(const wchar_t* path) {
  PathPieces pieces;
  if (!SplitPath(path, pieces)) return false;

  wchar_t prefix_units[kPathUnits];
  BoundedText prefix(prefix_units, kPathUnits);
  prefix.Append(path + pieces.items[0].start, pieces.items[0].length);
  // Each pass creates what the prefix names before adding the next piece, so the last piece, the
  // file, is never created. For "C:\a\b\x.dmp" the drive is skipped, then "C:\a" and "C:\a\b" are
  // made.
  for (size_t i = 1; i < pieces.count; ++i) {
    bool is_drive = prefix.length() > 0 && prefix_units[prefix.length() - 1] == kDriveSeparator;
    // Another process may create the directory between the look and the call, so
    // ERROR_ALREADY_EXISTS counts as success.
    if (!is_drive && !Exists(prefix_units) && !CreateDirectoryW(prefix_units, nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
    prefix.Append(kPathSeparator);
    prefix.Append(path + pieces.items[i].start, pieces.items[i].length);
  }
  return true;
}

}  // namespace crash
