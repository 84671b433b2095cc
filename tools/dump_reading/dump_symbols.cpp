#include "dump_symbols.h"

#include <dbghelp.h>

#include "dwarf_reader.h"
#include "image_lookup.h"
#include "symbol_names.h"

namespace crash {
namespace dump_reading {
namespace {

constexpr size_t kLongestSymbolName = 1024;

// Symbols of a module are read when an address first falls into it, so a
// dump's twenty modules cost only those its stacks pass through.
constexpr DWORD kSymbolOptions =
    SYMOPT_DEFERRED_LOADS | SYMOPT_UNDNAME | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS;
// For a module with DWARF, dbghelp reads public symbols only: lines and
// inlined calls come from the DWARF reader, and the unwind tables the walk
// needs are read either way, while its own parse of a module's whole DWARF
// cost 120-140 ms of a 13-frame stack under Wine (4 ms without). Other
// modules (a PDB beside them) get their lines from dbghelp.
constexpr DWORD kDwarfModuleOptions = kSymbolOptions | SYMOPT_PUBLICS_ONLY;
constexpr DWORD kOtherModuleOptions = kSymbolOptions | SYMOPT_LOAD_LINES;

// The image at `path` when it is the build the dump recorded: same link
// time stamp (when the dump has one) and same size once loaded.
enum class Candidate { kMissing, kNoImage, kOtherBuild, kMatch };

Candidate Check(const MappedView& view, const ModuleInfo& module) {
  if (view.data() == nullptr) return Candidate::kMissing;
  std::optional<PeImage> image = ParsePeImage(view.data(), view.size(), false);
  if (!image) return Candidate::kNoImage;
  if (image->size_of_image != module.size ||
      (module.time_date_stamp != 0 && image->time_date_stamp != module.time_date_stamp)) {
    return Candidate::kOtherBuild;
  }
  return Candidate::kMatch;
}

// Looks for the module's image; the one found stays mapped in `view`.
ModuleImage FindImage(const ModuleInfo& module, const std::vector<std::wstring>& folders,
                      MappedView& view) {
  ModuleImage found;
  std::string other;
  for (const std::wstring& candidate :
       ImageCandidates(module.name, folders, StoreKey(module.time_date_stamp, module.size))) {
    view.Open(candidate.c_str());
    switch (Check(view, module)) {
      case Candidate::kMatch:
        found.path = candidate;
        return found;
      case Candidate::kNoImage:
        if (other.empty()) other = Utf8(candidate) + " is no image file";
        break;
      case Candidate::kOtherBuild:
        if (other.empty()) other = Utf8(candidate) + " is another build";
        break;
      case Candidate::kMissing:
        break;
    }
  }
  view.Reset();
  found.problem = "no image of this build at " + Utf8(module.name) + " or in " +
                  std::to_string(folders.size()) + " symbol folder(s)";
  if (!IsLocalDrivePath(module.name)) {
    found.problem += " (the recorded path is not opened: it names no file on a local drive)";
  }
  if (!other.empty()) found.problem += " (" + other + ")";
  return found;
}

}  // namespace

// A module's image file, mapped once, and what is parsed from it on first
// use.
struct DumpSymbols::Image {
  MappedView view;
  bool parsed = false;
  std::optional<PeImage> pe;  // with its function lists
  std::unique_ptr<DwarfReader> dwarf;
};

DumpSymbols::DumpSymbols(std::vector<ModuleInfo> modules, const std::vector<std::wstring>& folders)
    : modules_(std::move(modules)), session_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  for (const ModuleInfo& module : modules_) {
    auto image = std::make_unique<Image>();
    images_.push_back(FindImage(module, folders, image->view));
    mapped_.push_back(image->view.data() != nullptr ? std::move(image) : nullptr);
  }
  if (!session_) return;
  SymSetOptions(kDwarfModuleOptions);
  started_ = SymInitializeW(session_.Get(), nullptr, FALSE) != FALSE;
  if (!started_) return;
  for (size_t i = 0; i < modules_.size(); ++i) {
    const ModuleInfo& module = modules_[i];
    // A module without its image is still registered, by a plain name only
    // (the dump's path is not for dbghelp to open), so that the stack walk
    // knows the addresses as code of a module.
    const bool found = !images_[i].path.empty();
    std::wstring name = FileNameOf(module.name);
    if (!IsPlainFileName(name)) name = L"module" + std::to_wstring(i);
    SymLoadModuleExW(session_.Get(), nullptr, found ? images_[i].path.c_str() : name.c_str(),
                     nullptr, module.base, module.size, nullptr, found ? 0 : SLMFLAG_VIRTUAL);
  }
}

void DumpSymbols::PrepareLoadAt(uint64_t address) const {
  if (!started_) return;
  const int module = ModuleAt(address);
  if (module < 0) return;
  const Image* image = ImageOf(module);
  // dbghelp reads a module's symbols with the options in force when it
  // first needs them.
  SymSetOptions(image != nullptr && image->dwarf ? kDwarfModuleOptions : kOtherModuleOptions);
}

DumpSymbols::~DumpSymbols() {
  if (started_) SymCleanup(session_.Get());
}

int DumpSymbols::ModuleAt(uint64_t address) const {
  for (size_t i = 0; i < modules_.size(); ++i) {
    if (address - modules_[i].base < modules_[i].size) return static_cast<int>(i);
  }
  return -1;
}

DumpSymbols::Image* DumpSymbols::ImageOf(int module) const {
  if (module < 0 || !mapped_[module]) return nullptr;
  Image& image = *mapped_[module];
  if (!image.parsed) {
    image.parsed = true;
    image.pe = ParsePeImage(image.view.data(), image.view.size(), true);
    if (image.pe) image.dwarf = DwarfReader::FromImage(*image.pe, image.view.data(), image.view.size());
  }
  return image.pe ? &image : nullptr;
}

CodeLocation DumpSymbols::Locate(uint64_t address, bool return_address) const {
  CodeLocation location;
  const uint64_t lookup = return_address && address != 0 ? address - 1 : address;
  location.module = ModuleAt(lookup);
  if (location.module < 0) return location;
  const ModuleInfo& module = modules_[location.module];
  location.module_offset = address - module.base;
  if (images_[location.module].path.empty()) return location;

  uint64_t start = 0;
  Image* mapped = ImageOf(location.module);
  if (mapped != nullptr && mapped->dwarf) {
    // The debug information names addresses as linked, at the image's own base.
    const uint64_t linked = mapped->pe->image_base + (lookup - module.base);
    std::vector<SourceFrame> chain = mapped->dwarf->FramesAt(linked);
    if (!chain.empty()) {
      const SourceFrame& outer = chain.back();
      location.file = outer.file;
      location.line = outer.line;
      if (!outer.function.empty()) {
        location.function = outer.function;
        location.source = NameSource::kDebugInformation;
        start = module.base + (outer.function_start - mapped->pe->image_base);
      }
      for (size_t i = 0; i + 1 < chain.size(); ++i) {
        location.inlined.push_back({chain[i].function, chain[i].file, chain[i].line});
      }
    }
  }
  // Images without DWARF (a PDB beside them, or what dbghelp reads of its
  // own kind) are left to dbghelp.
  if (started_ && location.source == NameSource::kNone && location.file.empty()) {
    PrepareLoadAt(lookup);
    alignas(SYMBOL_INFOW) unsigned char
        buffer[sizeof(SYMBOL_INFOW) + kLongestSymbolName * sizeof(wchar_t)] = {};
    auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol->MaxNameLen = kLongestSymbolName;
    DWORD64 displacement = 0;
    if (SymFromAddrW(session_.Get(), lookup, &displacement, symbol)) {
      size_t length = symbol->NameLen < kLongestSymbolName ? symbol->NameLen : kLongestSymbolName;
      location.function = Demangle(Utf8(std::wstring(symbol->Name, length)));
      location.source = NameSource::kDebugInformation;
      start = symbol->Address;
    }
    IMAGEHLP_LINEW64 line = {};
    line.SizeOfStruct = sizeof(line);
    DWORD line_displacement = 0;
    if (SymGetLineFromAddrW64(session_.Get(), lookup, &line_displacement, &line) &&
        line.FileName != nullptr) {
      location.file = Utf8(line.FileName);
      location.line = line.LineNumber;
    }
  }

  const PeImage* image = mapped != nullptr ? &*mapped->pe : nullptr;
  const auto rva = static_cast<uint32_t>(lookup - module.base);
  const ImageFunction* symbol = image ? FunctionAt(*image, image->symbols, rva) : nullptr;
  if (location.source == NameSource::kDebugInformation) {
    // The symbol table's name of the same function also carries its
    // parameter types, which tell overloads apart.
    if (symbol != nullptr && module.base + symbol->rva == start) {
      location.function = SymbolTableName(symbol->name);
    }
  } else if (symbol != nullptr) {
    location.function = SymbolTableName(symbol->name);
    location.source = NameSource::kSymbolTable;
    start = module.base + symbol->rva;
  } else if (const ImageFunction* exported =
                 image ? FunctionAt(*image, image->exports, rva) : nullptr) {
    location.function = ExportName(exported->name);
    location.source = NameSource::kExports;
    start = module.base + exported->rva;
  }
  if (location.source != NameSource::kNone) location.function_offset = address - start;
  return location;
}

}  // namespace dump_reading
}  // namespace crash
