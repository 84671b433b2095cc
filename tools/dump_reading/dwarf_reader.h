// Source lines and inlined calls from an image's DWARF debug information
// (versions 2 to 5, as GCC and Clang write them into PE images): for a code
// address, the chain of functions it lies in, innermost inlined call first,
// each with the file and line it is at. The system's dbghelp reads no
// DWARF 5 and gives every outer inlined call the line of the outermost
// one, so the inspector reads the sections itself.
//
// Only what an address needs is parsed: the units' first entries once, to
// know which unit covers which code, and then the entries and line program
// of the units that stacks pass through. Every offset is checked against
// its section, so damaged debug information gives fewer frames, never a
// wrong read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pe_image.h"

namespace crash {
namespace dump_reading {

// One function of the chain at an address.
struct SourceFrame {
  std::string function;  // readable (demangled); empty when the entry has no name
  uint64_t function_start = 0;  // the linked address of the outer function's entry; 0 if unknown
  std::string file;             // empty when no line is known
  uint32_t line = 0;
};

class DwarfReader {
 public:
  // Null when the image has no DWARF (.debug_info and .debug_abbrev). The
  // image's bytes must outlive the reader.
  static std::unique_ptr<DwarfReader> FromImage(const PeImage& image, const uint8_t* data,
                                                size_t size);
  ~DwarfReader();
  DwarfReader(const DwarfReader&) = delete;
  DwarfReader& operator=(const DwarfReader&) = delete;

  // The chain at `address` (an address as linked, at the image's own base),
  // innermost inlined call first and the function that holds them last;
  // empty when no unit describes the address.
  std::vector<SourceFrame> FramesAt(uint64_t address);

  struct Sections;
  struct Unit;

 private:
  explicit DwarfReader(std::unique_ptr<Sections> sections);
  void IndexUnits();
  Unit* UnitAt(uint64_t address);

  std::unique_ptr<Sections> sections_;
  std::vector<std::unique_ptr<Unit>> units_;
};

}  // namespace dump_reading
}  // namespace crash
