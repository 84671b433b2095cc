// Where module images are looked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_lookup.h"

namespace crash {
namespace dump_reading {
namespace {

using Paths = std::vector<std::wstring>;

struct SymbolPathCase {
  const wchar_t* symbol_path;
  Paths folders;
};

TEST(SymbolPathFolders, KeepsTheLocalFoldersOfEveryEntry) {
  const SymbolPathCase cases[] = {
      {L"", {}},
      {L";;", {}},
      {L"C:\\build\\bin", {L"C:\\build\\bin"}},
      {L" C:\\a ; D:\\b\\ ", {L"C:\\a", L"D:\\b\\"}},
      {L"srv*C:\\symbols*https://msdl.microsoft.com/download/symbols", {L"C:\\symbols"}},
      {L"SRV*C:\\cache*D:\\store*http://127.0.0.1/x;E:\\out",
       {L"C:\\cache", L"D:\\store", L"E:\\out"}},
      {L"cache*C:\\cache;srv*https://host/only", {L"C:\\cache"}},
      {L"symsrv*symsrv.dll*C:\\s*https://h", {L"C:\\s"}},
  };
  for (const SymbolPathCase& c : cases) {
    EXPECT_EQ(c.folders, SymbolPathFolders(c.symbol_path)) << testing::PrintToString(c.symbol_path);
  }
}

TEST(ImageCandidates, TriesTheRecordedPathThenEachFolderByFileNameAndAsAStore) {
  // The folder given as "D:\sym\" gains no second separator. With an empty key, no store path is
  // tried.
  EXPECT_EQ((Paths{L"Z:\\build\\bin\\app.exe", L"C:\\out\\app.exe", L"D:\\sym\\app.exe"}),
            ImageCandidates(L"Z:\\build\\bin\\app.exe", {L"C:\\out", L"D:\\sym\\"}, L""));
  // A store keeps a file under folder, file name, key and file name again; the flat path in the
  // same folder comes before it.
  EXPECT_EQ((Paths{L"Z:\\b\\app.exe", L"C:\\s\\app.exe", L"C:\\s\\app.exe\\5F00AA0112000\\app.exe"}),
            ImageCandidates(L"Z:\\b\\app.exe", {L"C:\\s"}, L"5F00AA0112000"));
  EXPECT_EQ((Paths{L"C:\\windows\\system32\\ntdll.dll"}),
            ImageCandidates(L"C:\\windows\\system32\\ntdll.dll", {}, L""));
  // A relative path names no file on a local drive: only the folders are tried.
  EXPECT_EQ((Paths{L"C:\\out\\app.exe"}), ImageCandidates(L"app.exe", {L"C:\\out", L""}, L""));
  EXPECT_EQ(Paths{}, ImageCandidates(L"", {L"C:\\out"}, L""));
}

TEST(ImageCandidates, NeverOpensADevicePipeOrShareThatADumpNames) {
  // Device names such as nul and COM1 reach a device from inside an ordinary folder and even with
  // an extension, and "C:app.exe" depends on the drive's current folder. Starting with a drive
  // letter is therefore not enough to be accepted.
  const wchar_t* hostile[] = {
      L"\\\\.\\pipe\\trap",        L"\\\\?\\C:\\app.exe",   L"\\\\server\\share\\app.exe",
      L"//server/share/app.exe", L"\\\\.\\C:",               L"C:\\dir\\nul",
      L"C:\\dir\\COM1.exe",        L"C:\\con\\app.exe",       L"C:\\a.exe:stream",
      L"C:app.exe",              L"\\app.exe",               L"C:\\dir\\a\nb.exe",
  };
  for (const wchar_t* path : hostile) {
    EXPECT_FALSE(IsLocalDrivePath(path)) << testing::PrintToString(path);
    // The list may be empty here; what matters is that a candidate, if there is one, lies under
    // the given folder.
    for (const std::wstring& candidate : ImageCandidates(path, {L"C:\\sym"}, L"KEY")) {
      EXPECT_EQ(0u, candidate.find(L"C:\\sym\\")) << testing::PrintToString(candidate);
    }
  }
  // A name the folders are searched by is a plain file name, or nothing is searched.
  EXPECT_EQ(Paths{}, ImageCandidates(L"\\\\.\\pipe\\con", {L"C:\\sym"}, L""));
  EXPECT_EQ((Paths{L"C:\\sym\\trap"}), ImageCandidates(L"\\\\.\\pipe\\trap", {L"C:\\sym"}, L""));
  // "console.exe" only begins like the device name con, so names have to be compared whole.
  // Forward slashes and a lower-case drive letter are accepted.
  for (const wchar_t* path : {L"C:\\app.exe", L"z:/build/app.exe", L"D:\\a b\\console.exe"}) {
    EXPECT_TRUE(IsLocalDrivePath(path)) << testing::PrintToString(path);
  }
  // Folders the user names are taken as they are, shares included.
  EXPECT_EQ((Paths{L"\\\\server\\syms\\app.exe"}),
            ImageCandidates(L"\\\\.\\pipe\\app.exe", {L"\\\\server\\syms"}, L""));
}

TEST(StoreKey, IsTheTimeStampInEightDigitsThenTheSize) {
  // The two halves differ in form: the time stamp is padded and upper case, the size unpadded and
  // lower case. So 0xA with 0xA6000 gives "0000000A" and then "a6000".
  EXPECT_EQ(L"5F00AA0112000", StoreKey(0x5F00AA01, 0x12000));
  EXPECT_EQ(L"0000000Aa6000", StoreKey(0xA, 0xA6000));
}

}  // namespace
}  // namespace dump_reading
}  // namespace crash
