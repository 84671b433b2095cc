// Adding images to a symbol store in the layout the Windows debuggers use:
// STORE\<file name>\<TimeDateStamp><SizeOfImage>\<file name>, where the
// inspector finds a dump's modules by what the dump records of them.
#pragma once

#include <string>

namespace crash {
namespace inspector {

// Copies the image `file` into `store` (made when missing). True when it is
// there afterwards, also when an identical copy already was; `message`
// says where it went or why it could not.
bool AddToStore(const std::wstring& store, const std::wstring& file, std::string& message);

}  // namespace inspector
}  // namespace crash
