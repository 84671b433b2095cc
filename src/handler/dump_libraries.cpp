// Loading and binding the writer's libraries.
#include "handler/dump_libraries.h"

namespace crash {

// Binds the writer's calls from two system libraries and drops them again.
void DumpLibraries::Load() {
  // One loaded library is enough to return here, so a missing partner is not tried again until
  // Release.
  if (dbghelp_ || rpcrt4_) return;
  dbghelp_.Reset(LoadLibraryW(L"dbghelp.dll"));
  write_dump_ = dbghelp_.Bind<MiniDumpWriteDumpFn>("MiniDumpWriteDump");
  symbol_options_ = BindSymbolOptionCalls(dbghelp_.Get());
  rpcrt4_.Reset(LoadLibraryW(L"rpcrt4.dll"));
  create_uuid_ = rpcrt4_.Bind<UuidCreateFn>("UuidCreate");
}

void DumpLibraries::Release() {
  // Cleared before its library is freed, so no pointer is left into an unloaded module.
  write_dump_ = nullptr;
  symbol_options_ = SymbolOptionCalls();
  dbghelp_.Reset();
  create_uuid_ = nullptr;
  rpcrt4_.Reset();
}

}  // namespace crash
