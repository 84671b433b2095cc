// What the inspector finds in a dump, gathered once and then written as
// text or as JSON: the exception decoded, where it happened, the stacks
// with their functions and lines, the modules and the module's own streams,
// and what could not be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dump/annotation_stream.h"
#include "dump_reading.h"
#include "dump_symbols.h"
#include "json.h"
#include "stack_walk.h"

namespace crash {
namespace inspector {

// Deep enough for any real stack and for a whole overflowed one of small
// frames; a bound, so that no frame chain can make the walk endless.
constexpr size_t kMaxFrames = 1024;

constexpr int kExitPrinted = 0;
constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDamaged = 3;

extern const char kUsage[];

struct Options {
  bool help = false;
  bool all_threads = false;
  bool json = false;
  std::vector<std::wstring> symbol_folders;
  std::wstring dump_path;
  // --store-add STORE FILE...: images to add to a symbol store instead.
  std::wstring store;
  std::vector<std::wstring> store_files;
};

// The arguments after the program's name. False, with `error` saying why,
// when they are not a valid request; --help alone is always one.
bool ParseArguments(const std::vector<std::wstring>& arguments, Options& options,
                    std::string& error);

// What an access violation (or in-page error) tried: "read", "write" or
// "execute", and the address it tried it at; null for other exceptions
// or parameters that do not say.
struct Access {
  std::string operation;
  uint64_t address = 0;
};
std::optional<Access> DescribeAccess(uint32_t code, const std::vector<uint64_t>& parameters);

struct ThreadStack {
  uint32_t id = 0;
  bool crashing = false;
  // Null when the dump holds no register context for the thread.
  std::optional<dump_reading::Stack> stack;
};

struct Inspection {
  std::wstring dump_path;
  std::optional<dump_reading::ExceptionInfo> exception;
  std::optional<Access> access;
  dump_reading::CodeLocation fault;  // the exception's address
  size_t thread_count = 0;
  std::vector<ThreadStack> stacks;  // the crashing thread's first
  std::vector<dump_reading::ModuleInfo> modules;
  std::vector<dump_reading::ModuleImage> images;  // one per module
  std::optional<HandlerInfoStream> handler_info;
  std::optional<AssertionInfo> assertion;
  // Null when the dump has no annotation stream; a damaged stream's records
  // before the damage, which is also in `damage`.
  std::optional<AnnotationStreamContent> annotations;
  std::vector<std::string> damage;
  // The crash's signature (signature.h); empty without an exception.
  std::string signature;
};

// Reads everything from `dump`; images are looked for at their recorded
// paths and then in `symbol_folders`.
Inspection Inspect(const dump_reading::MinidumpFile& dump, const std::wstring& dump_path,
                   bool all_threads, const std::vector<std::wstring>& symbol_folders);

// The account as lines of text, each ending in "\n".
std::string FormatInspection(const Inspection& inspection);

// The account as one JSON object (see README.md for its keys).
Json InspectionJson(const Inspection& inspection);

}  // namespace inspector
}  // namespace crash
