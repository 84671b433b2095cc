// What an image file (.exe, .dll) says about the code in it: who it is (the
// link time stamp and size the loader gives it, which a dump records too)
// and the names of its functions from its COFF symbol table and its export
// table, for frames that no debug information names. Parsed from the file's
// bytes; every offset and count is checked against them, so a damaged file
// gives fewer names, never a wrong read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crash {
namespace dump_reading {

struct ImageSection {
  std::string name;  // long names (".debug_info") resolved from the string table
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  bool code = false;
};

// A function's start and its name as the image spells it (decorated or
// mangled; see symbol_names.h).
struct ImageFunction {
  uint32_t rva = 0;
  std::string name;
};

struct PeImage {
  uint16_t machine = 0;
  uint32_t time_date_stamp = 0;
  uint32_t size_of_image = 0;
  // Where the linker placed the image: the addresses its debug information
  // names are relative to this base, not to where the loader put it.
  uint64_t image_base = 0;
  std::vector<ImageSection> sections;
  // Both by address; empty when the image has none (stripped, or no exports)
  // or when they were not asked for.
  std::vector<ImageFunction> symbols;
  std::vector<ImageFunction> exports;
};

// Null when the bytes hold no PE image. The function lists are read only
// `with_functions`, since telling an image apart needs just the headers.
std::optional<PeImage> ParsePeImage(const uint8_t* data, size_t size, bool with_functions);

// The file bytes of the section named `name` (up to its loaded size); an
// empty span when the image has no such section or its bytes lie outside
// the file.
struct SectionBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};
SectionBytes SectionNamed(const PeImage& image, const uint8_t* data, size_t size,
                          const std::string& name);

// The function of `functions` (one of the image's lists) that starts at or
// nearest below `rva` in the same section; null when none does.
const ImageFunction* FunctionAt(const PeImage& image, const std::vector<ImageFunction>& functions,
                                uint32_t rva);

}  // namespace dump_reading
}  // namespace crash
