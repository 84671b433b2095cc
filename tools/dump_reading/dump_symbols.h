// Names for the code addresses of one dump: each module's image is looked
// for (image_lookup.h), registered with the system's dbghelp at the base the
// dump records, and asked for function, file and line; where dbghelp knows
// no name (an image with DWARF 5 or no debug information at all), the
// image's own COFF symbol table and then its export table name the nearest
// function.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dump_reading.h"
#include "pe_image.h"
#include "win/win.h"

namespace crash {
namespace dump_reading {

enum class NameSource { kNone, kDebugInformation, kSymbolTable, kExports };

// What is known about one code address.
struct CodeLocation {
  int module = -1;  // index into the dump's modules; -1 when in none
  uint64_t module_offset = 0;
  std::string function;  // readable; empty when nothing names it
  uint64_t function_offset = 0;
  std::string file;  // empty without line information
  uint32_t line = 0;
  NameSource source = NameSource::kNone;
};

// The image file used for a module, or why there is none.
struct ModuleImage {
  std::wstring path;
  std::string problem;
};

class DumpSymbols {
 public:
  // `folders`: where to look for images after their recorded paths.
  DumpSymbols(std::vector<ModuleInfo> modules, const std::vector<std::wstring>& folders);
  ~DumpSymbols();
  DumpSymbols(const DumpSymbols&) = delete;
  DumpSymbols& operator=(const DumpSymbols&) = delete;

  // The dbghelp session the modules are registered in; null when dbghelp
  // could not start one (addresses then get module and symbol-table names).
  HANDLE session() const { return started_ ? session_.Get() : nullptr; }
  const std::vector<ModuleInfo>& modules() const { return modules_; }
  const std::vector<ModuleImage>& images() const { return images_; }

  // The module holding `address`; -1 when none does.
  int ModuleAt(uint64_t address) const;
  // A return address is looked up one byte before itself, at the call
  // that pushed it, whose function and line the frame is in.
  CodeLocation Locate(uint64_t address, bool return_address) const;

 private:
  // The module's image parsed with its function lists; null without one.
  const PeImage* FunctionsOf(int module) const;

  std::vector<ModuleInfo> modules_;
  std::vector<ModuleImage> images_;
  mutable std::vector<std::optional<PeImage>> functions_;
  mutable std::vector<bool> functions_read_;
  // dbghelp keys its state by a process handle. An event of our own is a
  // key no other session uses and that names no process, so dbghelp never
  // reads a live one.
  UniqueHandle session_;
  bool started_ = false;
};

}  // namespace dump_reading
}  // namespace crash
