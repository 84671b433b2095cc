// The DWARF reader on the symbol host's own images: DWARF 4 and 5 name the
// functions the COFF symbol table names at the same addresses, and damaged
// debug information gives fewer frames, never a wrong read.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dwarf_reader.h"
#include "pe_image.h"
#include "symbol_host_protocol.h"
#include "symbol_names.h"
#include "test_files.h"

namespace crash {
namespace dump_reading {
namespace {

std::vector<uint8_t> ImageBytes(const wchar_t* name) {
  std::optional<std::string> bytes = test::ReadWholeFile(test::BinDir() + L"\\" + name);
  EXPECT_TRUE(bytes) << test::Narrow(name);
  const std::string text = bytes.value_or(std::string());
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The linked address of a function the symbol table names.
uint64_t Address(const PeImage& image, const std::string& readable) {
  for (const ImageFunction& function : image.symbols) {
    if (SymbolTableName(function.name) == readable) return image.image_base + function.rva;
  }
  ADD_FAILURE() << "no symbol " << readable;
  return 0;
}

TEST(DwarfReader, NamesTheFunctionsAndInlinedCallsOfDwarf4And5) {
  for (const wchar_t* host : {L"symbol_host_dwarf4.exe", L"symbol_host_dwarf5.exe"}) {
    SCOPED_TRACE(test::Narrow(host));
    std::vector<uint8_t> bytes = ImageBytes(host);
    std::optional<PeImage> image = ParsePeImage(bytes.data(), bytes.size(), true);
    ASSERT_TRUE(image);
    std::unique_ptr<DwarfReader> reader = DwarfReader::FromImage(*image, bytes.data(), bytes.size());
    ASSERT_TRUE(reader);
    for (const char* function : {symbol_host::kNullWriteFunction, symbol_host::kDispatchFunction,
                                 symbol_host::kInlinedCaller, symbol_host::kFirstByteCaller}) {
      const uint64_t start = Address(*image, function);
      std::vector<SourceFrame> frames = reader->FramesAt(start);
      ASSERT_FALSE(frames.empty()) << function;
      EXPECT_EQ(function, frames.back().function);
      EXPECT_EQ(start, frames.back().function_start);
      EXPECT_NE(std::string::npos, frames.back().file.find("symbol_host.cpp")) << frames.back().file;
      EXPECT_GT(frames.back().line, 0u);
    }
    // Somewhere in the caller of the inlined member function lies the chain
    // of the two, the inlined call innermost.
    const uint64_t tally = Address(*image, symbol_host::kInlinedCaller);
    bool inlined = false;
    for (uint64_t address = tally; address < tally + 64 && !inlined; ++address) {
      std::vector<SourceFrame> frames = reader->FramesAt(address);
      inlined = frames.size() == 2 && frames[0].function == symbol_host::kInlinedFunctionName &&
                frames[1].function == symbol_host::kInlinedCaller;
    }
    EXPECT_TRUE(inlined);
    // Nothing below the image's code.
    EXPECT_TRUE(reader->FramesAt(image->image_base).empty());
  }
}

TEST(DwarfReader, StrippedImagesHaveNone) {
  std::vector<uint8_t> bytes = ImageBytes(L"symbol_host_stripped.exe");
  std::optional<PeImage> image = ParsePeImage(bytes.data(), bytes.size(), false);
  ASSERT_TRUE(image);
  EXPECT_FALSE(DwarfReader::FromImage(*image, bytes.data(), bytes.size()));
}

// Bytes of the debug sections overwritten with garbage, seeded: every read
// stays inside the image's bytes (a wrong read would crash the test), and
// the reader answers every address.
TEST(DwarfReader, DamagedDebugInformationGivesFewerFramesNeverAWrongRead) {
  for (const wchar_t* host : {L"symbol_host_dwarf4.exe", L"symbol_host_dwarf5.exe"}) {
    SCOPED_TRACE(test::Narrow(host));
    const std::vector<uint8_t> good = ImageBytes(host);
    std::optional<PeImage> image = ParsePeImage(good.data(), good.size(), true);
    ASSERT_TRUE(image);
    const uint64_t start = Address(*image, symbol_host::kDispatchFunction);
    for (unsigned seed = 1; seed <= 12; ++seed) {
      std::vector<uint8_t> bytes = good;
      std::mt19937 generator(seed);
      for (const char* name : {".debug_info", ".debug_abbrev", ".debug_line", ".debug_rnglists",
                               ".debug_ranges", ".debug_str", ".debug_line_str"}) {
        SectionBytes section = SectionNamed(*image, bytes.data(), bytes.size(), name);
        if (section.size == 0) continue;
        auto* first = const_cast<uint8_t*>(section.data);
        for (int i = 0; i < 64; ++i) first[generator() % section.size] = generator() & 0xFF;
      }
      std::unique_ptr<DwarfReader> reader = DwarfReader::FromImage(*image, bytes.data(), bytes.size());
      if (!reader) continue;
      for (uint64_t address = start; address < start + 0x2000; address += 7) {
        for (const SourceFrame& frame : reader->FramesAt(address)) {
          EXPECT_LT(frame.function.size(), 1u << 16);
        }
      }
    }
  }
}

}  // namespace
}  // namespace dump_reading
}  // namespace crash
