// The PE format's headers, COFF symbol table and export directory, read
// from bytes with every location checked.
#include "pe_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace crash {
namespace dump_reading {
namespace {

// "MZ", "PE\0\0" and the optional header's magic of a 32-bit image.
constexpr uint16_t kDosSignature = 0x5A4D;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;

// The four bytes here hold the file offset of the PE signature; the file header follows that
// signature.
constexpr size_t kDosLfanewOffset = 0x3C;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 18;
// A 64-bit optional header with all sixteen data directories.
constexpr uint16_t kLargestOptionalHeader = 240;

// Offsets inside the optional header.
constexpr size_t kImageBaseOffset32 = 28;
// The 64-bit base starts four bytes earlier and is eight bytes wide, so both forms end at 32 and
// later fields such as the image size share their offsets.
constexpr size_t kImageBaseOffset64 = 24;
constexpr size_t kSizeOfImageOffset = 56;
constexpr size_t kDataDirectoryOffset32 = 96;
// Sixteen directories of eight bytes from here end at 112 + 128 = 240, the largest optional header
// accepted.
constexpr size_t kDataDirectoryOffset64 = 112;
constexpr size_t kNumberOfRvaAndSizesOffset32 = 92;
constexpr size_t kNumberOfRvaAndSizesOffset64 = 108;

// COFF symbol fields.
constexpr uint16_t kFunctionType = 0x20;  // complex type "function" in bits 4-5
constexpr uint8_t kClassExternal = 2;
constexpr uint8_t kClassStatic = 3;
// Section characteristics of code.
constexpr uint32_t kSectionCode = 0x00000020;
constexpr uint32_t kSectionExecute = 0x20000000;

// Export directory fields.
constexpr size_t kExportDirectorySize = 40;

// A bounds-checked view of the file's bytes, which it does not own. Offsets are 64-bit so that
// sums and products of the file's 32-bit fields do not wrap before they are checked.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Has(uint64_t offset, uint64_t count) const {
    // Subtracting after the first test avoids the overflow that offset + count could have. With
    // 100 bytes, offset 90 allows a count of 10 but not 11.
    return offset <= size_ && count <= size_ - offset;
  }
  template <typename T>
  bool Read(uint64_t offset, T* value) const {
    if (!Has(offset, sizeof(T))) return false;
    // Copied, since a field in the file need not be aligned for T. On failure the value is left as
    // it was, so callers that ignore the result rely on their own initial zeros.
    std::memcpy(value, data_ + offset, sizeof(T));
    return true;
  }
  // A zero-terminated name at `offset`, at most `limit` bytes; empty when it
  // runs past the end.
  std::string Text(uint64_t offset, size_t limit) const {
    if (!Has(offset, 1)) return std::string();
    size_t available = std::min<uint64_t>(limit, size_ - offset);
    const auto* start = reinterpret_cast<const char*>(data_ + offset);
    size_t length = strnlen(start, available);
    // No terminator was found within the bytes allowed, so the name is dropped rather than cut
    // short.
    if (length == available) return std::string();
    return std::string(start, length);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Where the bytes of an RVA lie in the file; null when in no section's data.
std::optional<uint32_t> FileOffset(const PeImage& image, uint32_t rva) {
  for (const ImageSection& section : image.sections) {
    // Unsigned subtraction tests both ends at once: an RVA below the section wraps to a huge
    // number. For a section at 0x1000 with 0x200 raw bytes at file offset 0x400, RVA 0x1100 gives
    // 0x500.
    if (rva - section.virtual_address < section.raw_size) {
      return section.raw_offset + (rva - section.virtual_address);
    }
  }
  return std::nullopt;
}

const ImageSection* SectionOf(const PeImage& image, uint32_t rva) {
  for (const ImageSection& section : image.sections) {
    // The larger size counts, unlike in FileOffset: an address may lie in memory that has no bytes
    // in the file. The pointer returned refers into image.sections, so FunctionAt can compare
    // sections by address.
    if (rva - section.virtual_address < std::max(section.virtual_size, section.raw_size)) {
      return &section;
    }
  }
  return nullptr;
}

// FunctionAt searches by halves and needs this order. Names at the same address keep the order in
// which they were read.
void SortByAddress(std::vector<ImageFunction>& functions) {
  std::stable_sort(functions.begin(), functions.end(),
                   [](const ImageFunction& a, const ImageFunction& b) { return a.rva < b.rva; });
}

// The COFF symbol table that the linker keeps unless told to strip it.
void ReadSymbols(const Bytes& bytes, uint32_t table, uint32_t count, PeImage& image) {
  if (table == 0 || count == 0) return;
  // The string table follows the last symbol record directly: 10 symbols at 0x1000 put it at
  // 0x1000 + 180 = 0x10B4.
  uint64_t strings = uint64_t{table} + uint64_t{count} * kSymbolSize;
  if (!bytes.Has(table, uint64_t{count} * kSymbolSize)) return;
  uint32_t strings_size = 0;
  // Without a string table, names of up to eight bytes are still read; longer ones fail the offset
  // test below.
  if (!bytes.Read(strings, &strings_size)) strings_size = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = table + uint64_t{i} * kSymbolSize;
    uint8_t short_name[8];
    uint32_t value = 0;
    int16_t section = 0;
    uint16_t type = 0;
    uint8_t storage_class = 0;
    uint8_t aux_count = 0;
    bytes.Read(at, &short_name);
    bytes.Read(at + 8, &value);
    bytes.Read(at + 12, &section);
    bytes.Read(at + 14, &type);
    bytes.Read(at + 16, &storage_class);
    bytes.Read(at + 17, &aux_count);
    // Auxiliary records take up symbol slots but have another layout. This must come before any
    // `continue`, or they would be read as symbols: one record after symbol 5 moves i to 6, and
    // the loop goes on at 7.
    i += aux_count;
    // Section numbers count from 1; zero and negative ones mark symbols that lie in no section.
    if (section <= 0 || static_cast<size_t>(section) > image.sections.size()) continue;
    const ImageSection& holder = image.sections[static_cast<size_t>(section) - 1];
    // Compiled functions are typed as such; an assembler's global label in
    // code (GCC's stack probe, for one) is not, but names a routine too.
    const bool function = (type & 0x30) == kFunctionType &&
                          (storage_class == kClassExternal || storage_class == kClassStatic);
    const bool code_label = type == 0 && storage_class == kClassExternal && holder.code;
    // GCC moves a function's cold part into a section of its own and names
    // only that section: without it the nearest symbol before the cold part
    // is whatever function came last, a wrong name.
    const bool cold_part = type == 0 && storage_class == kClassStatic && holder.code;
    if (!function && !code_label && !cold_part) continue;
    std::string name;
    uint32_t zeros = 0;
    std::memcpy(&zeros, short_name, sizeof(zeros));
    // Four zero bytes mark a long name, whose string table offset is in the next four. Offsets
    // count from the table's size field, so they are added to `strings` as they are.
    if (zeros == 0) {
      uint32_t offset = 0;
      std::memcpy(&offset, short_name + 4, sizeof(offset));
      if (offset >= strings_size) continue;
      name = bytes.Text(strings + offset, strings_size - offset);
    } else {
      // A name of exactly eight bytes has no terminator, hence the bounded length.
      name.assign(reinterpret_cast<const char*>(short_name),
                  strnlen(reinterpret_cast<const char*>(short_name), sizeof(short_name)));
    }
    static const char kColdSection[] = ".text.unlikely.";
    if (cold_part) {
      // Drops the other static, untyped symbols in code, such as plain section names. A symbol
      // ".text.unlikely.foo" goes on as "_foo".
      if (name.compare(0, sizeof(kColdSection) - 1, kColdSection) != 0) continue;
      // A section name lacks the underscore that x86 symbol names carry.
      name.replace(0, sizeof(kColdSection) - 1, "_");
    }
    if (name.empty() || name[0] == '.') continue;
    image.symbols.push_back({holder.virtual_address + value, std::move(name)});
  }
  SortByAddress(image.symbols);
}

// Goes from each name through the ordinal table to the function table, so functions exported by
// number alone are not listed, and one with two names is listed twice. Needs image.sections to be
// filled, since every table is found by its RVA.
void ReadExports(const Bytes& bytes, uint32_t directory_rva, uint32_t directory_size,
                 PeImage& image) {
  if (directory_rva == 0) return;
  std::optional<uint32_t> directory = FileOffset(image, directory_rva);
  if (!directory || !bytes.Has(*directory, kExportDirectorySize)) return;
  uint32_t function_count = 0, name_count = 0, functions_rva = 0, names_rva = 0, ordinals_rva = 0;
  bytes.Read(*directory + 20, &function_count);
  bytes.Read(*directory + 24, &name_count);
  bytes.Read(*directory + 28, &functions_rva);
  bytes.Read(*directory + 32, &names_rva);
  bytes.Read(*directory + 36, &ordinals_rva);
  std::optional<uint32_t> functions = FileOffset(image, functions_rva);
  std::optional<uint32_t> names = FileOffset(image, names_rva);
  std::optional<uint32_t> ordinals = FileOffset(image, ordinals_rva);
  if (!functions || !names || !ordinals) return;
  // The products are 64-bit: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
  // Once these checks hold, the reads of table entries in the loop cannot fail.
  if (!bytes.Has(*functions, uint64_t{function_count} * 4) ||
      !bytes.Has(*names, uint64_t{name_count} * 4) ||
      !bytes.Has(*ordinals, uint64_t{name_count} * 2)) {
    return;
  }
  for (uint32_t i = 0; i < name_count; ++i) {
    uint32_t name_rva = 0;
    uint16_t index = 0;
    bytes.Read(*names + uint64_t{i} * 4, &name_rva);
    bytes.Read(*ordinals + uint64_t{i} * 2, &index);
    // The ordinal table holds indexes into the function table, without the ordinal base added.
    if (index >= function_count) continue;
    uint32_t rva = 0;
    bytes.Read(*functions + uint64_t{index} * 4, &rva);
    // An address inside the directory is a forwarder's text, not code.
    if (rva == 0 || rva - directory_rva < directory_size) continue;
    std::optional<uint32_t> name = FileOffset(image, name_rva);
    if (!name) continue;
    constexpr size_t kLongestName = 4096;
    std::string text = bytes.Text(*name, kLongestName);
    if (!text.empty()) image.exports.push_back({rva, std::move(text)});
  }
  SortByAddress(image.exports);
}

}  // namespace

// Follows the headers in file order, each giving the place of the next. Damage to the headers or
// the section table gives null; an unreadable symbol table or export directory only leaves its
// list empty.
std::optional<PeImage> ParsePeImage(const uint8_t* data, size_t size, bool with_functions) {
  Bytes bytes(data, size);
  uint16_t dos_signature = 0;
  uint32_t lfanew = 0;
  if (!bytes.Read(0, &dos_signature) || dos_signature != kDosSignature) return std::nullopt;
  if (!bytes.Read(kDosLfanewOffset, &lfanew)) return std::nullopt;
  uint32_t pe_signature = 0;
  if (!bytes.Read(lfanew, &pe_signature) || pe_signature != kPeSignature) return std::nullopt;

  const uint64_t file_header = uint64_t{lfanew} + 4;
  PeImage image;
  uint16_t section_count = 0, optional_size = 0;
  uint32_t symbol_table = 0, symbol_count = 0;
  if (!bytes.Has(file_header, kFileHeaderSize)) return std::nullopt;
  bytes.Read(file_header, &image.machine);
  bytes.Read(file_header + 2, &section_count);
  bytes.Read(file_header + 4, &image.time_date_stamp);
  bytes.Read(file_header + 8, &symbol_table);
  bytes.Read(file_header + 12, &symbol_count);
  bytes.Read(file_header + 16, &optional_size);

  const uint64_t optional = file_header + kFileHeaderSize;
  uint16_t magic = 0;
  if (optional_size > kLargestOptionalHeader) return std::nullopt;
  if (!bytes.Has(optional, optional_size) || !bytes.Read(optional, &magic)) return std::nullopt;
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return std::nullopt;
  if (!bytes.Read(optional + kSizeOfImageOffset, &image.size_of_image)) return std::nullopt;
  const bool wide = magic == kPe32PlusMagic;
  if (wide) {
    bytes.Read(optional + kImageBaseOffset64, &image.image_base);
  } else {
    uint32_t base = 0;
    bytes.Read(optional + kImageBaseOffset32, &base);
    image.image_base = base;
  }
  uint32_t directory_count = 0;
  bytes.Read(optional + (wide ? kNumberOfRvaAndSizesOffset64 : kNumberOfRvaAndSizesOffset32),
             &directory_count);
  uint32_t export_rva = 0, export_size = 0;
  const uint64_t directories = optional + (wide ? kDataDirectoryOffset64 : kDataDirectoryOffset32);
  // Exports are the first directory. If the header is too short to hold it, the RVA stays 0 and
  // ReadExports returns at once.
  if (directory_count > 0 && directories + 8 <= optional + optional_size) {
    bytes.Read(directories, &export_rva);
    bytes.Read(directories + 4, &export_size);
  }

  // The section table starts where the header's declared size ends, not after a fixed number of
  // directories.
  const uint64_t sections = optional + optional_size;
  if (!bytes.Has(sections, uint64_t{section_count} * kSectionHeaderSize)) return std::nullopt;
  for (uint16_t i = 0; i < section_count; ++i) {
    const uint64_t at = sections + uint64_t{i} * kSectionHeaderSize;
    ImageSection section;
    // The ninth byte stays zero and terminates a name that fills all eight.
    char short_name[9] = {};
    bytes.Read(at, reinterpret_cast<char(*)[8]>(short_name));
    section.name = short_name;
    // The linker keeps names longer than eight bytes in the COFF string
    // table and writes "/offset" in their place.
    if (section.name.size() > 1 && section.name[0] == '/' && symbol_table != 0) {
      const uint64_t strings = uint64_t{symbol_table} + uint64_t{symbol_count} * kSymbolSize;
      uint32_t strings_size = 0;
      // "/4" means the first string, since the table starts with its own four-byte size. If the
      // offset is out of range, the section keeps its "/4" form.
      const unsigned long offset = std::strtoul(section.name.c_str() + 1, nullptr, 10);
      if (bytes.Read(strings, &strings_size) && offset < strings_size) {
        section.name = bytes.Text(strings + offset, strings_size - offset);
      }
    }
    bytes.Read(at + 8, &section.virtual_size);
    bytes.Read(at + 12, &section.virtual_address);
    bytes.Read(at + 16, &section.raw_size);
    bytes.Read(at + 20, &section.raw_offset);
    uint32_t characteristics = 0;
    bytes.Read(at + 36, &characteristics);
    section.code = (characteristics & (kSectionCode | kSectionExecute)) != 0;
    // Every section is kept, in file order, because COFF symbols refer to sections by their
    // number.
    image.sections.push_back(section);
  }
  // Both readers depend on the complete section list, so they run last.
  if (with_functions) {
    ReadSymbols(bytes, symbol_table, symbol_count, image);
    ReadExports(bytes, export_rva, export_size, image);
  }
  return image;
}

// The first section of that name decides. The result points into `data` and is valid only as long
// as those bytes are.
SectionBytes SectionNamed(const PeImage& image, const uint8_t* data, size_t size,
                          const std::string& name) {
  for (const ImageSection& section : image.sections) {
    if (section.name != name) continue;
    // Raw data is padded to the file alignment; the loaded size is the
    // section's own.
    uint64_t length = section.raw_size;
    // With 0x600 raw bytes and a virtual size of 0x5A4, the length is 0x5A4; a virtual size of
    // zero leaves the raw size in force.
    if (section.virtual_size != 0 && section.virtual_size < length) length = section.virtual_size;
    if (section.raw_offset > size || length > size - section.raw_offset) return SectionBytes();
    return {data + section.raw_offset, static_cast<size_t>(length)};
  }
  return SectionBytes();
}

const ImageFunction* FunctionAt(const PeImage& image, const std::vector<ImageFunction>& functions,
                                uint32_t rva) {
  // Finds the first start above `rva`, so the entry before it is the answer. With starts 0x1000
  // and 0x1040, 0x103F gives the first, 0x1040 the second and 0xFFF null; of several names at one
  // address, the last is taken.
  auto after = std::upper_bound(functions.begin(), functions.end(), rva,
                                [](uint32_t a, const ImageFunction& f) { return a < f.rva; });
  if (after == functions.begin()) return nullptr;
  const ImageFunction& candidate = *(after - 1);
  const ImageSection* section = SectionOf(image, rva);
  // Without this, an address in a later section would get the name of the last function before it.
  // Functions carry no size, so an address past a function's end but in its section still gets
  // that name.
  if (section == nullptr || SectionOf(image, candidate.rva) != section) return nullptr;
  return &candidate;
}

}  // namespace dump_reading
}  // namespace crash
