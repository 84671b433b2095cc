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

TEST(ImageCandidates, TriesTheRecordedPathThenEachFolderByFileName) {
  EXPECT_EQ((Paths{L"Z:\\build\\bin\\app.exe", L"C:\\out\\app.exe", L"D:\\sym\\app.exe"}),
            ImageCandidates(L"Z:\\build\\bin\\app.exe", {L"C:\\out", L"D:\\sym\\"}));
  EXPECT_EQ((Paths{L"C:\\windows\\system32\\ntdll.dll"}),
            ImageCandidates(L"C:\\windows\\system32\\ntdll.dll", {}));
  EXPECT_EQ((Paths{L"app.exe", L"C:\\out\\app.exe"}),
            ImageCandidates(L"app.exe", {L"C:\\out", L""}));
  EXPECT_EQ(Paths{}, ImageCandidates(L"", {L"C:\\out"}));
}

}  // namespace
}  // namespace dump_reading
}  // namespace crash
