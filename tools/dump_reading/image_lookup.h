// Where the image files of a dump's modules are looked for: at the path the
// dump records, then by file name in folders a developer names (a build's
// output folder on another machine), then in those of _NT_SYMBOL_PATH.
#pragma once

#include <string>
#include <vector>

#include "win/text.h"

namespace crash {
namespace dump_reading {

// The local folders of a symbol path ("C:\a;srv*C:\cache*https://host/x"):
// plain entries as they are, and of "srv*" and "cache*" entries the parts
// that are no server address. Empty entries are dropped.
std::vector<std::wstring> SymbolPathFolders(const std::wstring& symbol_path);

// The paths to try for a module's image, in order: the recorded path, then
// each folder joined with its file name.
std::vector<std::wstring> ImageCandidates(const std::wstring& recorded_path,
                                          const std::vector<std::wstring>& folders);

}  // namespace dump_reading
}  // namespace crash
