// Names for the code addresses of one dump: each module's image is looked
// for (image_lookup.h) and registered with the system's dbghelp at the base
// the dump records, for the stack walk. Function, file, line and the calls
// inlined at an address come from the image's DWARF (dwarf_reader.h), read
// only for the modules an address falls into; where it has none, dbghelp
// is asked, then the image's own COFF symbol table and its export table
// name the nearest function.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dump_reading.h"
#include "pe_image.h"
#include "win/win.h"

namespace crash {
namespace dump_reading {

enum class NameSource { kNone, kDebugInformation, kSymbolTable, kExports };

// A call the compiler inlined: where in the inlined function the address is.
struct InlinedCall {
  std::string function;  // empty when the debug information names none
  std::string file;      // empty without line information
  uint32_t line = 0;
};

// What is known about one code address.
struct CodeLocation {
  int module = -1;  // index into the dump's modules; -1 when in none
  uint64_t module_offset = 0;
  std::string function;  // readable; empty when nothing names it
  uint64_t function_offset = 0;
  std::string file;  // empty without line information
  uint32_t line = 0;
  NameSource source = NameSource::kNone;
  // The calls inlined at the address, innermost first. With any, `file` and
  // `line` above are those of the outermost inlined call's call site.
  std::vector<InlinedCall> inlined;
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

  // Sets dbghelp's options for the module holding `address`, before
  // dbghelp may first read that module's symbols: the stack walk's
  // callbacks call it.
  void PrepareLoadAt(uint64_t address) const;
  // The module holding `address`; -1 when none does.
  int ModuleAt(uint64_t address) const;
  // A return address is looked up one byte before itself, at the call
  // that pushed it, whose function and line the frame is in.
  CodeLocation Locate(uint64_t address, bool return_address) const;

 private:
  struct Image;
  // The module's image with its function lists and DWARF, parsed on first
  // use; null without one.
  Image* ImageOf(int module) const;

  std::vector<ModuleInfo> modules_;
  std::vector<ModuleImage> images_;
  // One per module: the file mapped once, when it was found.
  std::vector<std::unique_ptr<Image>> mapped_;
  // dbghelp keys its state by a process handle. An event of our own is a
  // key no other session uses and that names no process, so dbghelp never
  // reads a live one.
  UniqueHandle session_;
  bool started_ = false;
};

}  // namespace dump_reading
}  // namespace crash
