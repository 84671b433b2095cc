// Text and paths as the tools and the crash server handle them: UTF-16 to
// UTF-8 and back, and a path's folder and file name. These allocate, so the
// crash path never calls them (Utf8Into excepted).
#pragma once

#include <string>

namespace crash {

// Units that are not valid UTF-16 (an unpaired surrogate) become U+FFFD;
// an empty text stays empty.
std::string Utf8(const std::wstring& text);
// The same for `units` units into storage of the caller's, allocating
// nothing (so the crash path may call it): the bytes written, or -1 when
// they would not fit. At most 3 bytes a unit.
int Utf8Into(const wchar_t* text, size_t units, char* out, size_t capacity);
// Bytes that are not valid UTF-8 become U+FFFD.
std::wstring Wide(const std::string& utf8);

// A value from outside (a host's texts, a file name, a service's answer)
// made safe for one line of a log: '%' and every unit that could end a line
// or disguise what follows (C0 and C1 controls, DEL, U+2028 and U+2029, the
// bidirectional overrides, an unpaired surrogate) are written as %XX, or
// %uXXXX above U+00FF. Nothing else changes, so paths stay readable.
std::wstring EscapeLogValue(const std::wstring& text);

// What stands before the last '\' or '/' of `path`; "." for a bare name, the
// current folder it would be found in.
std::wstring FolderOf(const std::wstring& path);
// What follows the last '\' or '/'; the whole path when it has none.
std::wstring FileNameOf(const std::wstring& path);

// The folder of this process's executable.
std::wstring ExecutableFolder();

}  // namespace crash
