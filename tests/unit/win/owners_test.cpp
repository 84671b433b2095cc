// Each owner knows its own "none" and its own release: a file that failed
// to open is none, the current process's pseudo-handle is not, and an
// out-parameter fills an owner directly.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "win/win.h"

namespace {

TEST(Owners, EachKindHasItsOwnNone) {
  const crash::UniqueHandle no_handle;
  const crash::UniqueFile no_file;
  const crash::UniqueFind no_find;
  const crash::UniqueLibrary no_library;
  const crash::UniqueLocalMemory no_memory;
  EXPECT_FALSE(no_handle);
  EXPECT_EQ(no_handle.Get(), nullptr);
  EXPECT_FALSE(no_file);
  EXPECT_EQ(no_file.Get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(no_find);
  EXPECT_EQ(no_find.Get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(no_library);
  EXPECT_FALSE(no_memory);
}

TEST(Owners, AFileThatDidNotOpenIsNoneAndTheCurrentProcessIsAHandle) {
  crash::UniqueFile missing(CreateFileW(L"C:\\no such folder\\no such file", GENERIC_READ, 0,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(missing);
  // GetCurrentProcess() is INVALID_HANDLE_VALUE too, and a handle like any.
  crash::UniqueHandle process(GetCurrentProcess());
  EXPECT_TRUE(process);
  EXPECT_EQ(GetProcessId(process.Get()), GetCurrentProcessId());
}

TEST(Owners, OutParamFillsTheOwnerAndReleasesWhatItHeld) {
  crash::UniqueHandle token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, crash::OutParam(token)));
  ASSERT_TRUE(token);
  const HANDLE first = token.Get();
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(first, &flags));
  // A second fill closes the first handle.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, crash::OutParam(token)));
  EXPECT_TRUE(token);
  EXPECT_NE(token.Get(), nullptr);

  crash::UniqueLibrary kernel;
  ASSERT_TRUE(GetModuleHandleExW(0, L"kernel32.dll", crash::OutParam(kernel)));
  EXPECT_EQ(kernel.Get(), GetModuleHandleW(L"kernel32.dll"));

  crash::UniqueLocalMemory text;
  ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING, L"abc", 0,
                           0, crash::OutParamAs<LPWSTR>(text), 0, nullptr),
            0u);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(text.Get())), L"abc");
}

TEST(Owners, AFindOwnerEndsItsSearch) {
  WIN32_FIND_DATAW found;
  wchar_t system[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  crash::UniqueFind search(FindFirstFileW((std::wstring(system) + L"\\*").c_str(), &found));
  ASSERT_TRUE(search);
  EXPECT_TRUE(FindNextFileW(search.Get(), &found));
  const HANDLE raw = search.Release();
  EXPECT_TRUE(FindClose(raw));
}

}  // namespace
