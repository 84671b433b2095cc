// Images read from the bytes of the project's own builds: who they are and
// what their symbol tables and exports name, and damaged copies of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pe_image.h"
#include "symbol_host_protocol.h"
#include "symbol_names.h"
#include "test_files.h"

namespace crash {
namespace dump_reading {
namespace {

constexpr uint16_t kMachineI386 = 0x14C;

std::string ImageBytes(const wchar_t* name) {
  std::optional<std::string> bytes = test::ReadWholeFile(test::BinDir() + L"\\" + name);
  EXPECT_TRUE(bytes) << test::Narrow(name);
  return bytes.value_or(std::string());
}

std::optional<PeImage> Parse(const std::string& bytes, bool with_functions = true) {
  // A copy of exactly the given size: nothing past it can be read by chance.
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  return ParsePeImage(exact.data(), exact.size(), with_functions);
}

const ImageFunction* Named(const std::vector<ImageFunction>& functions, const std::string& readable,
                           std::string (*name_of)(const std::string&)) {
  for (const ImageFunction& function : functions) {
    if (name_of(function.name) == readable) return &function;
  }
  return nullptr;
}

TEST(PeImage, NamesTheFunctionsOfAnUnstrippedImageFromItsSymbolTable) {
  std::optional<PeImage> image = Parse(ImageBytes(L"symbol_host_dwarf5.exe"));
  ASSERT_TRUE(image);
  EXPECT_EQ(kMachineI386, image->machine);
  EXPECT_TRUE(image->exports.empty());
  const ImageFunction* run =
      Named(image->symbols, symbol_host::kNullWriteFunction, SymbolTableName);
  ASSERT_TRUE(run);
  EXPECT_EQ(run, FunctionAt(*image, image->symbols, run->rva));
  EXPECT_EQ(run, FunctionAt(*image, image->symbols, run->rva + 5));
  // An assembler routine without a function type is named too.
  EXPECT_TRUE(Named(image->symbols, "__chkstk_ms", SymbolTableName));
  // Below the first section nothing is code.
  EXPECT_EQ(nullptr, FunctionAt(*image, image->symbols, 0x10));
}

// GCC puts a function's cold part into a section named after the function
// and gives it no symbol of its own: the part is named by its section, not
// by whatever function comes before it.
TEST(PeImage, NamesAFunctionsColdPartAfterTheFunction) {
  std::optional<PeImage> image = Parse(ImageBytes(L"symbol_host_dwarf5.exe"));
  ASSERT_TRUE(image);
  const std::string handler = "__gnu_cxx::__verbose_terminate_handler()";
  std::vector<uint32_t> parts;
  for (const ImageFunction& function : image->symbols) {
    if (SymbolTableName(function.name) == handler) parts.push_back(function.rva);
  }
  ASSERT_EQ(2u, parts.size()) << "the function and its cold part";
  EXPECT_NE(parts[0], parts[1]);
  for (uint32_t rva : parts) {
    const ImageFunction* found = FunctionAt(*image, image->symbols, rva + 4);
    ASSERT_TRUE(found);
    EXPECT_EQ(handler, SymbolTableName(found->name));
  }
}

TEST(PeImage, NamesExportsOfALibrary) {
  std::optional<PeImage> image = Parse(ImageBytes(L"crash_module.dll"));
  ASSERT_TRUE(image);
  for (const char* name : {"InitCrashModule", "UnInitCrashModule"}) {
    const ImageFunction* exported = Named(image->exports, name, ExportName);
    ASSERT_TRUE(exported) << name;
    EXPECT_EQ(exported, FunctionAt(*image, image->exports, exported->rva + 1)) << name;
  }
}

TEST(PeImage, AStrippedImageHasItsHeadersButNoNames) {
  std::optional<PeImage> image = Parse(ImageBytes(L"symbol_host_stripped.exe"));
  ASSERT_TRUE(image);
  EXPECT_EQ(kMachineI386, image->machine);
  EXPECT_NE(0u, image->size_of_image);
  EXPECT_FALSE(image->sections.empty());
  EXPECT_TRUE(image->symbols.empty());
  EXPECT_TRUE(image->exports.empty());
}

TEST(PeImage, HeadersAloneTellTheSameIdentity) {
  const std::string bytes = ImageBytes(L"symbol_host_dwarf4.exe");
  std::optional<PeImage> headers = Parse(bytes, false);
  std::optional<PeImage> full = Parse(bytes, true);
  ASSERT_TRUE(headers && full);
  EXPECT_EQ(full->time_date_stamp, headers->time_date_stamp);
  EXPECT_EQ(full->size_of_image, headers->size_of_image);
  EXPECT_TRUE(headers->symbols.empty());
  EXPECT_FALSE(full->symbols.empty());
}

// Damaged copies of a real image: each gives no image or fewer names, and
// never a read outside its bytes.
TEST(PeImage, DamagedImagesGiveFewerNamesNeverAWrongRead) {
  const std::string good = ImageBytes(L"symbol_host_dwarf5.exe");
  ASSERT_GT(good.size(), 0x1000u);
  uint32_t lfanew = 0;
  std::memcpy(&lfanew, good.data() + 0x3C, sizeof(lfanew));
  const size_t file_header = lfanew + 4;
  uint16_t section_count = 0, optional_size = 0;
  std::memcpy(&section_count, good.data() + file_header + 2, sizeof(section_count));
  std::memcpy(&optional_size, good.data() + file_header + 16, sizeof(optional_size));
  const size_t headers_end = file_header + 20 + optional_size + section_count * 40u;
  auto with = [&](size_t offset, uint32_t value, size_t bytes) {
    std::string damaged = good;
    std::memcpy(&damaged[offset], &value, bytes);
    return damaged;
  };
  struct DamageCase {
    const char* what;
    std::string bytes;
    bool image;  // still parsed as an image
  };
  const DamageCase cases[] = {
      {"empty", std::string(), false},
      {"text", std::string("MZ is not enough to be an image"), false},
      {"cut in the DOS header", good.substr(0, 0x30), false},
      {"cut in the file header", good.substr(0, file_header + 8), false},
      {"cut in the section table", good.substr(0, headers_end - 1), false},
      {"cut after the headers", good.substr(0, headers_end), true},
      {"cut in half", good.substr(0, good.size() / 2), true},
      {"PE header past the end", with(0x3C, 0x7FFFFFF0, 4), false},
      {"no PE signature", with(lfanew, 0x12345678, 4), false},
      {"65535 sections", with(file_header + 2, 0xFFFF, 2), false},
      {"huge optional header", with(file_header + 16, 0xFFFF, 2), false},
      {"symbol table past the end", with(file_header + 8, 0x7FFFFFF0, 4), true},
      {"four billion symbols", with(file_header + 12, 0xFFFFFFFF, 4), true},
  };
  for (const DamageCase& c : cases) {
    std::optional<PeImage> image = Parse(c.bytes);
    EXPECT_EQ(c.image, image.has_value()) << c.what;
    if (!image) continue;
    for (const ImageFunction& function : image->symbols) {
      EXPECT_FALSE(function.name.empty()) << c.what;
    }
    if (std::string(c.what).find("symbol") != std::string::npos) {
      EXPECT_TRUE(image->symbols.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace dump_reading
}  // namespace crash
