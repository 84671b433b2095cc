// The libraries the module's own writer needs, loaded and bound at set-up:
// on the crash path nothing is loaded or looked up.
#pragma once

#include <windows.h>

#include "dump/dump_writer.h"
#include "win/win.h"

namespace crash {

using UuidCreateFn = long(WINAPI*)(void* uuid);

class DumpLibraries {
 public:
  // Nothing loaded until Load.
  DumpLibraries() = default;
  // Loads dbghelp.dll and rpcrt4.dll once; whatever is missing stays null.
  void Load();
  DumpLibraries(const DumpLibraries&) = delete;
  DumpLibraries& operator=(const DumpLibraries&) = delete;

  // Drops both, and every bound call with them.
  void Release();

  MiniDumpWriteDumpFn write_dump() const { return write_dump_; }
  const SymbolOptionCalls& symbol_options() const { return symbol_options_; }
  // Bound and kept ready, never called: dump names take their uniqueness
  // from the time and the host's values.
  UuidCreateFn create_uuid() const { return create_uuid_; }

 private:
  UniqueLibrary dbghelp_;
  MiniDumpWriteDumpFn write_dump_ = nullptr;
  SymbolOptionCalls symbol_options_;
  UniqueLibrary rpcrt4_;
  UuidCreateFn create_uuid_ = nullptr;
};

}  // namespace crash
