/*
 * Files an image in a symbol store under a folder named after its time stamp and size. AddToStore
 * maps and parses the source, derives the key from its header, makes the folders from the outside
 * in and then copies without overwriting. The mapping stays open throughout, so that a file
 * already in place can be compared with it byte by byte.
 */
#include "symbol_store.h"

#include <windows.h>

#include <cstring>
#include <optional>

#include "dump_reading.h"
#include "image_lookup.h"
#include "pe_image.h"
#include "win/text.h"

namespace crash {
namespace inspector {
namespace {

using dump_reading::MappedView;

// An existing folder counts as success, an existing plain file does not. INVALID_FILE_ATTRIBUTES
// has all bits set and would pass the directory test, hence the separate comparison.
bool MakeFolder(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS &&
         (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SameBytes(const MappedView& a, const std::wstring& path) {
  MappedView b;
  // Sizes are compared first, so memcmp does not run past the shorter view.
  return b.Open(path.c_str()) && a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool AddToStore(const std::wstring& store, const std::wstring& file, std::string& message) {
  MappedView view;
  if (!view.Open(file.c_str())) {
    message = Utf8(file) + ": cannot be read (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  std::optional<dump_reading::PeImage> image =
      dump_reading::ParsePeImage(view.data(), view.size(), false);
  if (!image) {
    message = Utf8(file) + ": no image file";
    return false;
  }
  const std::wstring name = FileNameOf(file);
  const std::wstring key = dump_reading::StoreKey(image->time_date_stamp, image->size_of_image);
  const std::wstring base = store.empty() || store.back() == L'\\' || store.back() == L'/'
                                ? store
                                : store + L"\\";
  const std::wstring folder = base + name + L"\\" + key;
  // CreateDirectoryW makes just one level, so each parent has to come before its child.
  for (const std::wstring& step : {store, base + name, folder}) {
    if (!MakeFolder(step)) {
      message = Utf8(file) + ": cannot make the folder " + Utf8(step) + " (error " +
                std::to_string(GetLastError()) + ")";
      return false;
    }
  }
  const std::wstring target = folder + L"\\" + name;
  // TRUE makes the copy fail when the target exists, so a stored image is not replaced.
  if (CopyFileW(file.c_str(), target.c_str(), TRUE)) {
    message = Utf8(file) + ": stored as " + Utf8(target);
    return true;
  }
  // The code is saved at once because the calls inside SameBytes can change the thread's last
  // error.
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS && SameBytes(view, target)) {
    message = Utf8(file) + ": already stored as " + Utf8(target);
    return true;
  }
  message = Utf8(file) + (error == ERROR_FILE_EXISTS
                              ? ": another file of the same name, time stamp and size is "
                                "stored as " + Utf8(target) + "; left as it is"
                              : ": cannot be copied to " + Utf8(target) + " (error " +
                                    std::to_string(error) + ")");
  return false;
}

}  // namespace inspector
}  // namespace crash
