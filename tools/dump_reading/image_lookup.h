// Where the image files of a dump's modules are looked for: at the path the
// dump records, then by file name in folders a developer names (a build's
// output folder on another machine), then in those of _NT_SYMBOL_PATH; in
// each folder both as a plain file and in the layout of a symbol store
// (FOLDER\<file>\<TimeDateStamp><SizeOfImage>\<file>).
//
// A dump is untrusted input: the paths it records are opened only when they
// name a file on a local drive ("X:\..."), never a device, a pipe or a
// network share, and the file names taken from it only when they are plain
// names. Folders the user names are theirs to choose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/text.h"

namespace crash {
namespace dump_reading {

// The local folders of a symbol path ("C:\a;srv*C:\cache*https://host/x"):
// plain entries as they are, and of "srv*" and "cache*" entries the parts
// that are no server address. Empty entries are dropped.
std::vector<std::wstring> SymbolPathFolders(const std::wstring& symbol_path);

// True for "X:\dir\file" (or with forward slashes): a file on a drive
// letter, with no device prefix ("\\.\", "\\?\"), no stream (a second
// colon) and no reserved device name (CON, NUL, COM1...) as its file name.
bool IsLocalDrivePath(const std::wstring& path);

// True for a file name that names a plain file in whatever folder it is
// joined to: not empty, not "." or "..", no separator, colon or reserved
// device name.
bool IsPlainFileName(const std::wstring& name);

// The folder of a symbol store that holds an image of this link time stamp
// and size: "%08X%x", as the Windows debuggers write it.
std::wstring StoreKey(uint32_t time_date_stamp, uint32_t size_of_image);

// The paths to try for a module's image, in order: the recorded path when
// it is a local drive path, then in each folder the file name and its
// place in a store under `store_key` (skipped when empty). Nothing but the
// recorded path is tried when its file name is no plain name.
std::vector<std::wstring> ImageCandidates(const std::wstring& recorded_path,
                                          const std::vector<std::wstring>& folders,
                                          const std::wstring& store_key);

}  // namespace dump_reading
}  // namespace crash
